#pragma once
// The report service's side of the protocol: reads a framed request down to its events
// the way the real service does, and writes the framed answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_packages.h"
#include "testbed/report_service/service_key.h"

namespace testbed {

struct DecodedRequest {
  std::vector<std::pair<std::string, std::string>> header;  // as sent
  std::string session_key;                                  // recovered from "bvx_key"
  brevox::RequestPackage package;                           // events with their values as sent
};

// Checks the frame (length field and CR LF), reads the socket package, recovers the
// session key, decrypts and unpads the body, gunzips it and reads the request package.
// nullopt with *error at the first step that fails.
std::optional<DecodedRequest> DecodeReportRequest(std::string_view frame, const ServiceKey& key,
                                                  std::string* error);

// A framed answer carrying `result` (0 accepted, -1 rejected), encrypted under the
// request's session key.
std::string BuildReportAnswer(std::string_view session_key, std::int32_t result);

}  // namespace testbed
