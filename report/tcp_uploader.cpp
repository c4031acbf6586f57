/*
 * Carries out one request and its reply over a fresh TCP connection, with a bound on each step and
 * on the whole exchange. upload resolves the host, ConnectFirstReachable tries the resolved
 * addresses in turn with a non-blocking connect, then a send loop and a receive loop each wait
 * through WaitFor before every non-blocking call. The time-out for each step comes from the
 * injected callback, or kRunningTimeout when none is set, and four of it form one deadline shared
 * by every wait.
 */
#include "report/tcp_uploader.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/unique_fd.h"
#include "report/transport_log.h"

namespace brevox {
namespace {

using Clock = std::chrono::steady_clock;

using Socket = platform::UniqueFd;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped to zero so that a passed deadline makes poll return at once instead of getting a
  // negative value, which poll treats as waiting forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the socket within min(per_call, what the deadline leaves); true
// when ready.
bool WaitFor(int fd, short events, std::chrono::milliseconds per_call, Clock::time_point deadline) {
  for (;;) {
    const int wait_ms = std::min<int>(static_cast<int>(per_call.count()), RemainingMs(deadline));
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, wait_ms);
    // An interrupted poll retries with a freshly computed wait; a poll error and a time-out (rc 0)
    // both return false.
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

bool Connect(int fd, const sockaddr* address, socklen_t size, std::chrono::milliseconds timeout,
             Clock::time_point deadline) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const int rc = ::connect(fd, address, size);
  // errno is saved before the fcntl call that restores the original blocking flags, since that
  // call may overwrite it.
  const int connect_errno = errno;
  if (::fcntl(fd, F_SETFL, flags) != 0) return false;
  if (rc == 0) return true;
  if (connect_errno != EINPROGRESS) return false;
  if (!WaitFor(fd, POLLOUT, timeout, deadline)) return false;
  // Writable also means the attempt ended: only a clear socket error is a connection.
  int error = 0;
  socklen_t error_size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) == 0 && error == 0;
}

}  // namespace

platform::UniqueFd ConnectFirstReachable(const addrinfo* addresses, std::chrono::milliseconds timeout,
                                         Clock::time_point deadline) {
  // A name may resolve to an address family the service does not listen on (IPv6 first,
  // service on IPv4 alone): each address gets its turn.
  for (const addrinfo* a = addresses; a != nullptr && Clock::now() < deadline; a = a->ai_next) {
    Socket socket(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (socket.Get() < 0) continue;
    const int buffer_size = 65536;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    if (Connect(socket.Get(), a->ai_addr, a->ai_addrlen, timeout, deadline)) return socket;
  }
  return Socket();
}

TcpUploader::TcpUploader(std::function<std::chrono::milliseconds()> timeout) : timeout_(std::move(timeout)) {}

bool TcpUploader::upload(const std::string& host, std::uint16_t port, const std::string& request,
                         std::string& response) {
  response.clear();
  const std::chrono::milliseconds timeout = timeout_ ? timeout_() : kRunningTimeout;
  // With the 3000 ms running time-out the whole exchange must end within 12000 ms, however many
  // waits it takes.
  const Clock::time_point deadline = Clock::now() + 4 * timeout;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

  Socket socket = ConnectFirstReachable(addresses.get(), timeout, deadline);
  if (!socket.Valid()) return false;

  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!WaitFor(socket.Get(), POLLOUT, timeout, deadline)) return false;
    // MSG_NOSIGNAL keeps a reset by the peer from raising SIGPIPE; MSG_DONTWAIT keeps the send
    // from blocking past the poll, and EAGAIN simply waits again.
    const ssize_t n = ::send(socket.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(socket.Get(), SHUT_WR);

  char piece[512];
  for (;;) {
    if (!WaitFor(socket.Get(), POLLIN, timeout, deadline)) {
      char line[64];
      // A time-out is logged with ETIMEDOUT's number, in the same format as a real recv error.
      std::snprintf(line, sizeof line, "recv failed with error: %d\n", ETIMEDOUT);
      TransportLog(line, kLogError);
      return false;
    }
    const ssize_t n = ::recv(socket.Get(), piece, sizeof piece, MSG_DONTWAIT);
    // The service closing its side ends the reply with success, even when nothing was received.
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      char line[64];
      std::snprintf(line, sizeof line, "recv failed with error: %d\n", errno);
      TransportLog(line, kLogError);
      return false;
    }
    response.append(piece, static_cast<std::size_t>(n));
    // Longer than any frame: the rest cannot make it readable.
    if (response.size() > kMaxReplyBytes) return true;
  }
}

}  // namespace brevox
