#pragma once
// Named channels between processes, in the spirit of a shared-memory message bus: a
// process connects to a name as sender or receiver; a sender's message reaches every
// receiver of that name; receive waits with a time-out.
//
// A channel is a Unix datagram socket per receiver in the prefix's named-object folder
// (global: <prefix>/objects/global, local: <prefix>/objects/local-<euid>, see
// platform/named_objects.h). One message is one datagram of at most kMaxMessageBytes.
// The receiver learns the sender's real pid, uid and gid from the kernel (SO_PASSCRED).
//
// Safety: a receiver's socket file in the local folder is private to its user (0600 in
// a 0700 folder); in the shared global folder anyone may send to it (0666), so receivers
// check the sender (SenderTrusted). A sender delivers only to socket files owned by its
// own user or by root, so nobody can plant a receiver that overhears another user's
// messages in the global folder.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace ipc {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// How long a send waits for room in one receiver's full queue before giving up on it.
inline constexpr std::chrono::milliseconds kFullQueueWait{100};

struct SenderCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The sender runs as this process's user or as root.
bool SenderTrusted(const SenderCredentials& sender);

enum class Mode { Sender, Receiver };

enum class ReceiveStatus {
  Received,     // `bytes` holds the message
  TimedOut,     // nothing arrived in time
  Interrupted,  // Interrupt() was called
  Oversized,    // a message longer than kMaxMessageBytes arrived and was dropped
  Failed,       // not connected as receiver, or the socket failed
};

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::Failed;
  std::vector<std::uint8_t> bytes;
  SenderCredentials sender;  // set for Received and Oversized
};

class Channel {
 public:
  // `name`: any text (escaped into a file name); `global`: the namespace.
  Channel(std::string name, bool global);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sender: checks that the name can be used. Receiver: binds this receiver's socket.
  // False (with *error) when the namespace folder is unusable, the name too long, or the
  // socket cannot be made.
  bool Connect(Mode mode, std::string* error = nullptr);

  // One message to every receiver of the name. True when at least one receiver took it;
  // false at once when none is bound. Messages over kMaxMessageBytes are refused. A full
  // receiver queue is waited for at most kFullQueueWait. Socket files left by ended
  // receivers are removed on the way. Sender or receiver may send.
  bool Send(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

  // Waits up to `timeout` for the next message (receiver only). One thread receives at
  // a time.
  ReceiveResult Receive(std::chrono::milliseconds timeout);

  // Ends a Receive in progress, or the next one, with Interrupted. Any thread.
  void Interrupt();

  // Unbinds the receiver (its socket file is removed). Not while another thread is in
  // Receive.
  void Disconnect();

  const std::string& name() const { return name_; }
  bool global() const { return global_; }
  bool connected() const { return connected_; }

 private:
  std::string name_;
  bool global_;
  bool connected_ = false;
  Mode mode_ = Mode::Sender;
  int folder_fd_ = -1;   // O_PATH of the namespace folder, addresses go through it
  int socket_fd_ = -1;   // receiver socket
  int wake_fd_ = -1;     // eventfd for Interrupt
  std::string file_name_;
};

}  // namespace ipc
