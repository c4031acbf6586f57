#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "testbed/server/body_source.h"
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

// Writes `reply` into `res`, shaped by the transfer effects of `fault` (reset, stall,
// slow body, wrong length), and counts the body bytes into `entry`.
void Emit(Reply reply, const Fault* fault, const std::shared_ptr<RequestEntry>& entry,
          Shutdown& shutdown, httplib::Response& res);

}  // namespace testbed
