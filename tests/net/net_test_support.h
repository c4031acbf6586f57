#pragma once
// What the HTTP layer's tests share: a fresh prefix, a running testbed, and the events the
// layer reported.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/reporter.h"
#include "tests/support/event_recorder.h"
#include "tests/support/testbed_test.h"

namespace net_test {

using support::Event;

inline std::vector<std::string> Keys(const vantrel_report::Params& params) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : params) keys.push_back(key);
  return keys;
}

inline const std::vector<std::string>& SuccessKeys() {
  static const std::vector<std::string> keys = {"cgi_request_comsume", "cgi_request_method", "cgi_request_result",
                                                "cgi_request_url"};
  return keys;
}

inline const std::vector<std::string>& FailureKeys() {
  static const std::vector<std::string> keys = {
      "cgi_request_body",          "cgi_request_comsume",         "cgi_request_error_code",
      "cgi_request_http_code",     "cgi_request_method",          "cgi_request_response_body",
      "cgi_request_response_header", "cgi_request_result",        "cgi_request_url"};
  return keys;
}

// A fresh prefix (VANTREL_PREFIX), a testbed serving a folder of its own, and the events
// the layer reported.
class NetFixture : public support::TestbedTest {
 protected:
  // Host path of a Windows path in the prefix ("C:\x" -> <prefix>/drives/c/x).
  std::filesystem::path HostPath(const std::string& relative_to_c) const {
    return prefix_.path() / "drives" / "c" / relative_to_c;
  }

  support::EventRecorder events_;
};

// Header value by name, any case; nullopt-like empty pair when absent.
inline std::optional<std::string> Header(const nlohmann::json& request, const std::string& name) {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  for (const auto& [key, value] : request.at("headers").items()) {
    if (lower(key) == lower(name)) return value.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace net_test
