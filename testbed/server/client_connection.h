#pragma once

#include <chrono>
#include <functional>

#include <httplib.h>

#include "testbed/server/shutdown.h"

namespace testbed {

// The socket a request came on, for the faults that hold a connection, watch for the
// client leaving or reset it. httplib hands handlers no socket, only the addresses: the
// socket is the one with these two ends.
class ClientConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Found on the handler's thread; not found (fd -1) the waits still end on the other
  // causes, and Close and Reset do nothing.
  static ClientConnection Of(const httplib::Request& req);
  // No socket: the waits end on the other causes alone.
  ClientConnection() = default;

  // Waits until `until`; false when the wait ended early because the client closed its
  // end, the server began stopping or `released()` turned true. Polls in short slices.
  bool WaitUntil(Clock::time_point until, const Shutdown& shutdown, const std::function<bool()>& released) const;
  bool ClientLeft() const;
  // Ends the connection: no further byte reaches the client (a FIN, or a reset).
  void Close() const;
  void Reset() const;

 private:
  explicit ClientConnection(int fd) : fd_(fd) {}
  int fd_ = -1;  // owned by httplib
};

}  // namespace testbed
