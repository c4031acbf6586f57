/*
 * Finds the socket a request came on by scanning the process's open descriptors for a socket whose
 * local and peer ports equal the LOCAL_PORT and REMOTE_PORT headers. It then uses that descriptor
 * to notice the client hanging up, to wait in short poll slices, and to end the connection with a
 * FIN or a TCP reset. With fd -1 (not found), Close and Reset do nothing and the waits reduce to
 * timed sleeps that still end on shutdown or release.
 */
#include "testbed/server/client_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace testbed {
namespace {

constexpr auto kSlice = std::chrono::milliseconds(50);

int PortOf(const sockaddr_storage& address) {
  // Other address families give -1, which never equals a positive header port, so such sockets
  // never match.
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

int HeaderPort(const httplib::Request& req, const char* name) {
  const std::string value = req.get_header_value(name);
  // atoi gives 0 for non-numeric text, and Of refuses ports at or below zero.
  return value.empty() ? -1 : std::atoi(value.c_str());
}

bool HasEnds(int fd, int local_port, int remote_port) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_storage local{}, remote{};
  socklen_t local_size = sizeof local, remote_size = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return false;
  }
  return PortOf(local) == local_port && PortOf(remote) == remote_port;
}

}  // namespace

ClientConnection ClientConnection::Of(const httplib::Request& req) {
  const int local_port = HeaderPort(req, "LOCAL_PORT");
  const int remote_port = HeaderPort(req, "REMOTE_PORT");
  if (local_port <= 0 || remote_port <= 0) return ClientConnection(-1);
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return ClientConnection(-1);
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers, such as "." and "..", and the descriptor that
    // opendir itself holds.
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    if (HasEnds(static_cast<int>(fd), local_port, remote_port)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return ClientConnection(found);
}

bool ClientConnection::ClientLeft() const {
  if (fd_ < 0) return false;
  // A zero timeout makes this a check that does not block; POLLRDHUP reports the peer having shut
  // its sending side.
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool ClientConnection::WaitUntil(Clock::time_point until, const Shutdown& shutdown,
                                 const std::function<bool()>& released) const {
  for (;;) {
    if (shutdown.triggered() || (released && released())) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    // Each poll lasts at most 50 ms, so shutdown and released() are checked again that often; ceil
    // keeps a sub-millisecond remainder from becoming a 0 ms poll that spins.
    const auto slice = std::min<Clock::duration>(until - now, kSlice);
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    if (fd_ < 0) {
      ::poll(nullptr, 0, ms);
      continue;
    }
    pollfd p{fd_, POLLRDHUP, 0};
    const int rc = ::poll(&p, 1, ms);
    if (rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    // EINTR just goes round the loop again; any other poll error ends the wait early.
    if (rc < 0 && errno != EINTR) return false;
  }
}

void ClientConnection::Close() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void ClientConnection::Reset() const {
  if (fd_ < 0) return;
  // Lingering with a zero timeout makes the close send a reset instead of a FIN.
  linger abortive{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  // httplib shuts a connection down before closing it, which would send a FIN first: the
  // socket is closed here, under its number, which stays open on /dev/null for httplib
  // to close.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Without /dev/null the socket cannot be swapped out, so it is only shut down, which sends a
  // FIN.
  if (null_fd < 0) {
    ::shutdown(fd_, SHUT_RDWR);
    return;
  }
  ::dup3(null_fd, fd_, O_CLOEXEC);
  ::close(null_fd);
}

}  // namespace testbed
