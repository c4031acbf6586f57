#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "testbed/server/body_source.h"
#include "testbed/server/client_connection.h"
#include "testbed/server/faults.h"
#include "testbed/server/request_log.h"
#include "testbed/server/shutdown.h"

namespace testbed {

// An answer before it is written: status, headers and (a window of) a body.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::shared_ptr<BodySource> source;  // nullptr: no body
  uint64_t offset = 0;                 // first byte of `source` to send
  uint64_t length = 0;                 // bytes of `source` to send

  static Reply Empty(int status);
  static Reply Text(int status, std::string body, std::string content_type);
};

// How a fault's waits end early: the server stops, the client leaves, or the fault is
// released (cleared). The connection also takes the resets.
struct FaultWaits {
  Shutdown* shutdown = nullptr;
  ClientConnection connection;
  std::function<bool()> released;

  // False when the wait ended early.
  bool Until(ClientConnection::Clock::time_point until) const {
    return connection.WaitUntil(until, *shutdown, released);
  }
  bool Forever() const { return Until(ClientConnection::Clock::time_point::max()); }
};

// Writes `reply` into `res`, shaped by the transfer effects of `fault` (reset, stall,
// slow body, wrong length, a hold after the headers), and counts the body bytes into
// `entry`.
void Emit(Reply reply, const Fault* fault, const std::shared_ptr<RequestEntry>& entry,
          const FaultWaits& waits, httplib::Response& res);

}  // namespace testbed
