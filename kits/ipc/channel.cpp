/*
 * Carries messages between processes as Unix datagrams, with one bound socket file per receiver in
 * a namespace folder that each Channel opens once as an O_PATH descriptor. Connect must come
 * first: a sender only opens the folder, while a receiver also binds a socket under a fresh random
 * file name. Send lists the name's receiver files and delivers to each through DeliverTo, which
 * checks type and owner, removes files whose receiver has ended, and waits briefly on a full
 * queue. Receive polls the socket together with an eventfd that Interrupt writes.
 */
#include "kits/ipc/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "kits/ipc/channel_files.h"
#include "platform/named_objects.h"

namespace ipc {
namespace {

using Clock = std::chrono::steady_clock;

// Stores the text only when the caller asked for it and always returns false, so a failing path
// can return its result directly.
bool SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

std::uint64_t RandomToken() {
  std::uint64_t token = 0;
  if (getrandom(&token, sizeof token, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof token)) return token;
  // No entropy yet: pid, time and a counter still make the name unique in this folder.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  // The counter differs on every fallback call, so two calls within one clock tick still give
  // different tokens.
  return now ^ (static_cast<std::uint64_t>(getpid()) << 40) ^ counter.fetch_add(1);
}

// The address of a file in the folder, through the folder's descriptor, so that the
// length of the prefix path does not count against sun_path.
std::optional<sockaddr_un> AddressOf(int folder_fd, const std::string& file, socklen_t& length) {
  // Example: folder_fd 5 and file "r" give "/proc/self/fd/5/r", 17 characters. It must fit
  // sun_path with its terminating NUL, and the length is sun_path's offset plus 18.
  const std::string path = fmt::format("/proc/self/fd/{}/{}", folder_fd, file);
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

// Milliseconds to the deadline, rounded up so that a wait never ends before it.
int Remaining(Clock::time_point deadline) {
  // Rounding up turns 0.2 ms left into 1 ms. A past deadline gives 0, so poll returns at once
  // instead of blocking without end on a negative value.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class Delivery { Delivered, Gone, Refused };

// One datagram to one receiver file.
Delivery DeliverTo(int folder_fd, const std::string& file, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW stats the name itself, so a symlink fails the socket test instead of
  // redirecting the message. Only files owned by this process's effective user or by root pass.
  if (fstatat(folder_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Delivery::Gone;
  if (!S_ISSOCK(st.st_mode)) return Delivery::Refused;
  if (st.st_uid != geteuid() && st.st_uid != 0) return Delivery::Refused;

  socklen_t length = 0;
  const auto address = AddressOf(folder_fd, file, length);
  if (!address) return Delivery::Refused;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Delivery::Refused;
  Delivery result = Delivery::Refused;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
    // Nobody bound to the file any more: the receiver ended without removing it.
    if (errno == ECONNREFUSED) {
      unlinkat(folder_fd, file.c_str(), 0);
      result = Delivery::Gone;
    } else if (errno == ENOENT) {
      // ENOENT means the file went away between the stat and the connect. Every other connect
      // error counts as Refused.
      result = Delivery::Gone;
    }
    close(fd);
    return result;
  }
  // One deadline covers all retries, so EAGAIN waits add up to at most kFullQueueWait per
  // receiver.
  const auto deadline = Clock::now() + kFullQueueWait;
  for (;;) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(bytes.size())) {
      result = Delivery::Delivered;
      break;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      // The receiver's queue is full: wait a little for room, then give up on it.
      const int left = Remaining(deadline);
      if (left == 0) break;
      pollfd waiting{fd, POLLOUT, 0};
      if (poll(&waiting, 1, left) < 0 && errno != EINTR) break;
      continue;
    }
    // After a successful connect, these errors mean the receiver's socket is gone, so its file is
    // stale and removed. Any other outcome leaves the result as Refused.
    if (sent < 0 && (errno == ECONNREFUSED || errno == ENOTCONN)) {
      unlinkat(folder_fd, file.c_str(), 0);
      result = Delivery::Gone;
    }
    break;
  }
  close(fd);
  return result;
}

}  // namespace

bool SenderTrusted(const SenderCredentials& sender) {
  if (sender.pid <= 0) return false;
  return sender.uid == geteuid() || sender.uid == 0;
}

Channel::Channel(std::string name, bool global) : name_(std::move(name)), global_(global) {
  // If eventfd fails, wake_fd_ stays -1: Interrupt then does nothing, and Receive polls the socket
  // alone.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Channel::~Channel() {
  Disconnect();
  if (folder_fd_ >= 0) close(folder_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool Channel::Connect(Mode mode, std::string* error) {
  if (connected_) return SetError(error, fmt::format("channel {} is already connected", name_));
  if (ReceiverFilePrefix(name_).empty()) return SetError(error, fmt::format("unusable channel name \"{}\"", name_));
  // The folder is opened once per Channel and kept across Disconnect, so a later Connect reuses
  // it. O_NOFOLLOW refuses a symlink in place of the folder.
  if (folder_fd_ < 0) {
    std::string folder_error;
    const auto folder = platform::NamedObjectFolder(global_, &folder_error);
    if (!folder) return SetError(error, folder_error);
    folder_fd_ = open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder_fd_ < 0) return SetError(error, fmt::format("cannot open {}: {}", folder->string(), std::strerror(errno)));
  }
  mode_ = mode;
  if (mode == Mode::Sender) {
    connected_ = true;
    return true;
  }

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SetError(error, fmt::format("socket: {}", std::strerror(errno)));
  const int on = 1;
  // Without SO_PASSCRED the kernel attaches no SCM_CREDENTIALS to incoming datagrams, and Receive
  // could not report the sender, so its failure fails Connect.
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    const int saved = errno;
    close(fd);
    return SetError(error, fmt::format("SO_PASSCRED: {}", std::strerror(saved)));
  }
  const int buffer = 1 << 20;  // room for bursts; the kernel caps it
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

  // Each attempt draws a new token, so EADDRINUSE (a file of that name exists) is retried with
  // another name, four times at most. Any other bind error stops at once.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string file = NewReceiverFileName(name_, getpid(), RandomToken());
    socklen_t length = 0;
    const auto address = file.empty() ? std::nullopt : AddressOf(folder_fd_, file, length);
    if (!address) {
      close(fd);
      return SetError(error, fmt::format("channel name \"{}\" is too long", name_));
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), length) == 0) {
      // Local receivers are private to the user; global ones take anyone's messages and
      // check the sender themselves.
      fchmodat(folder_fd_, file.c_str(), global_ ? 0666 : 0600, 0);
      socket_fd_ = fd;
      file_name_ = file;
      connected_ = true;
      return true;
    }
    if (errno != EADDRINUSE) break;
  }
  const int saved = errno;
  close(fd);
  return SetError(error, fmt::format("cannot bind channel {}: {}", name_, std::strerror(saved)));
}

bool Channel::Send(std::span<const std::uint8_t> bytes, std::string* error) {
  if (!connected_) return SetError(error, fmt::format("channel {} is not connected", name_));
  if (bytes.size() > kMaxMessageBytes) {
    return SetError(error, fmt::format("message of {} bytes is over the limit of {}", bytes.size(), kMaxMessageBytes));
  }
  bool delivered = false;
  for (const auto& file : ListReceiverFiles(folder_fd_, name_)) {
    if (DeliverTo(folder_fd_, file, bytes) == Delivery::Delivered) delivered = true;
  }
  if (!delivered) return SetError(error, fmt::format("no receiver on channel {}", name_));
  return true;
}

ReceiveResult Channel::Receive(std::chrono::milliseconds timeout) {
  ReceiveResult result;
  if (!connected_ || mode_ != Mode::Receiver || socket_fd_ < 0) return result;
  const auto deadline = Clock::now() + timeout;
  std::vector<std::uint8_t> buffer(kMaxMessageBytes);
  for (;;) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(fds, wake_fd_ >= 0 ? 2 : 1, Remaining(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return result;
    }
    // The wake event is checked before data, so a pending Interrupt wins even over a waiting
    // message. Reading the eventfd resets its counter, so several Interrupt calls end only one
    // Receive.
    if (wake_fd_ >= 0 && (fds[1].revents & POLLIN)) {
      eventfd_t ignored = 0;
      eventfd_read(wake_fd_, &ignored);
      result.status = ReceiveStatus::Interrupted;
      return result;
    }
    if (ready == 0) {
      result.status = ReceiveStatus::TimedOut;
      return result;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return result;

    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC makes recvmsg return the datagram's full length even when it exceeded the buffer,
    // which is how oversized messages are caught below. The kernel drops the excess bytes either
    // way.
    const ssize_t got = recvmsg(socket_fd_, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return result;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      // The length check guards the memcpy. A message without credentials leaves sender at pid 0,
      // which SenderTrusted rejects.
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
          header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        result.sender = {credentials.pid, credentials.uid, credentials.gid};
      }
    }
    if (static_cast<std::size_t>(got) > buffer.size() || (message.msg_flags & MSG_TRUNC)) {
      result.status = ReceiveStatus::Oversized;
      return result;
    }
    buffer.resize(static_cast<std::size_t>(got));
    result.bytes = std::move(buffer);
    result.status = ReceiveStatus::Received;
    return result;
  }
}

void Channel::Interrupt() {
  if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
}

void Channel::Disconnect() {
  if (socket_fd_ >= 0) {
    close(socket_fd_);
    socket_fd_ = -1;
  }
  // Only a receiver has a file_name_, so a sender's Disconnect just clears connected_. folder_fd_
  // stays open so that Connect may be called again.
  if (!file_name_.empty() && folder_fd_ >= 0) unlinkat(folder_fd_, file_name_.c_str(), 0);
  file_name_.clear();
  connected_ = false;
}

}  // namespace ipc
