#pragma once
// One per exchange: remembers what was asked and reports the "cgi_monitor" event when the
// exchange is over.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/net/http_response.h"
#include "report/reporter.h"

namespace net {

inline constexpr const char* kMethodDownload = "Download";
inline constexpr const char* kMethodPost = "Post";

class RequestMonitor {
 public:
  // `request_body` is the posted body, the uploaded file's name and size, or "null" for a
  // download.
  RequestMonitor(std::string url, std::string method, std::string request_body);

  // The event's parameters: four keys on success, nine on failure. Values are whole.
  vantrel_report::Params EventParams(const HttpResponse& response) const;

  // Hands the event to the reporter.
  void Report(const HttpResponse& response) const;

  std::int64_t start_ms() const { return start_ms_; }

 private:
  std::int64_t start_ms_;
  std::chrono::steady_clock::time_point started_;
  std::string url_;
  std::string method_;
  std::string request_body_;
};

}  // namespace net
