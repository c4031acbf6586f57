/*
 * Non-blocking Unix stream sockets with deadlines. Listen binds a path, and Connect reaches one
 * within a timeout. ReadLine, ReadExact and WriteAll move bytes until they are done or the
 * deadline passes, waiting in poll whenever the socket would block. PeerUid reports the connected
 * peer's user id. Paths too long for sun_path are reached through /proc/self/fd on an open
 * descriptor of their folder.
 */
#include "kits/ui/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ui::net {
namespace {

// Builds the address; a long path goes through an O_PATH descriptor of its folder that
// `folder` keeps open for the call.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address, Fd& folder, std::string* error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  // sun_path must also hold the terminating zero, so a path exactly as long as sun_path is already
  // too long.
  if (text.size() >= sizeof address.sun_path) {
    folder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
      if (error) *error = fmt::format("cannot open {}: {}", path.parent_path().string(), std::strerror(errno));
      return false;
    }
    // The kernel resolves this name through the open folder, so only the file name has to fit; if
    // even this form is too long, the call fails.
    text = fmt::format("/proc/self/fd/{}/{}", folder.Get(), path.filename().string());
    if (text.size() >= sizeof address.sun_path) {
      if (error) *error = "socket name too long";
      return false;
    }
  }
  // Copies the terminating zero along with the text.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int MillisLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A negative remainder becomes 0, so a passed deadline makes poll return at once instead of
  // waiting without end.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// True as soon as poll reports any revents, including error or hangup, before the deadline; the
// caller's next call then surfaces the error. EINTR retries with the time left recomputed, while a
// timeout or any other error gives false.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, MillisLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A non-blocking stream socket and the address of `path` (folder keeps a long path's
// folder open while the address names it through /proc).
Fd OpenSocket(const std::filesystem::path& path, sockaddr_un& address, Fd& folder, std::string* error) {
  if (!MakeAddress(path, address, folder, error)) return {};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid() && error) *error = fmt::format("socket: {}", std::strerror(errno));
  return fd;
}

}  // namespace

Fd Listen(const std::filesystem::path& path, std::string* error) {
  sockaddr_un address{};
  Fd folder;
  Fd fd = OpenSocket(path, address, folder, error);
  if (!fd.Valid()) return {};
  ::unlink(path.c_str());
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = fmt::format("bind {}: {}", path.string(), std::strerror(errno));
    return {};
  }
  // Up to 8 pending connections; on failure the socket file just bound is removed again.
  if (::listen(fd.Get(), 8) != 0) {
    if (error) *error = fmt::format("listen {}: {}", path.string(), std::strerror(errno));
    ::unlink(path.c_str());
    return {};
  }
  return fd;
}

Fd Connect(const std::filesystem::path& path, std::chrono::milliseconds timeout, std::string* error, bool* refused) {
  if (refused) *refused = false;
  sockaddr_un address{};
  Fd folder;
  Fd fd = OpenSocket(path, address, folder, error);
  if (!fd.Valid()) return {};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    // Retried every 10 ms until the deadline set from timeout.
    if (errno == EAGAIN) {
      // A full backlog: the socket stays unconnected until a try finds room.
      if (std::chrono::steady_clock::now() >= deadline) {
        if (error) *error = "the window does not answer";
        return {};
      }
      ::usleep(10'000);
      continue;
    }
    // The connect continues in the background: once the socket is writable, SO_ERROR gives its
    // outcome.
    if (errno == EINPROGRESS) {
      if (!WaitFor(fd.Get(), POLLOUT, deadline)) {
        if (error) *error = "the window does not answer";
        return {};
      }
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        if (refused) *refused = so_error == ECONNREFUSED;
        if (error) *error = std::strerror(so_error);
        return {};
      }
      break;
    }
    // Any other errno fails at once, such as ENOENT for a missing path or ECONNREFUSED for a
    // socket file with no listener; refused lets the caller tell the latter apart.
    if (refused) *refused = errno == ECONNREFUSED;
    if (error) *error = std::strerror(errno);
    return {};
  }
  return fd;
}

namespace {

// Some bytes: their count, 0 at the end of the stream, -1 on an error or the deadline.
long Receive(int fd, void* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  // On EAGAIN the loop waits in poll for input and then retries recv.
  while (true) {
    const ssize_t got = ::recv(fd, buffer, size, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(fd, POLLIN, deadline)) return -1;
  }
}

}  // namespace

// Reads one byte at a time so that nothing past the newline is taken from the socket; the newline
// is not stored. Fails at end of stream, on error or deadline, or when limit bytes are held
// without a newline: with limit 4, "abcd\n" succeeds but "abcde" fails at 'e'.
bool ReadLine(int fd, std::string& line, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  line.clear();
  char c = 0;
  while (Receive(fd, &c, 1, deadline) == 1) {
    if (c == '\n') return true;
    if (line.size() >= limit) return false;
    line += c;
  }
  return false;
}

// out is resized first, so after a failure it still holds size bytes, of which only the received
// prefix is meaningful; end of stream counts as failure.
bool ReadExact(int fd, std::vector<std::uint8_t>& out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  out.resize(size);
  std::size_t have = 0;
  while (have < size) {
    const long got = Receive(fd, out.data() + have, size - have, deadline);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t sent = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // A zero-byte send with data left falls through to waiting for POLLOUT, like EAGAIN.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

// SO_PEERCRED gives the credentials the peer process had when the connection was made.
bool PeerUid(int fd, unsigned& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  uid = cred.uid;
  return true;
}

}  // namespace ui::net
