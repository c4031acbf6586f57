/*
 * Records when an exchange starts and builds its cgi_monitor event parameters, adding the request
 * and response details only when the exchange failed.
 */
#include "common/net/request_monitor.h"

#include <utility>

namespace net {

// start_ms_ keeps wall-clock milliseconds since the epoch for callers, while started_ is the
// monotonic point that elapsed time is measured from.
RequestMonitor::RequestMonitor(std::string url, std::string method, std::string request_body)
    : start_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()),
      started_(std::chrono::steady_clock::now()),
      url_(std::move(url)),
      method_(std::move(method)),
      request_body_(std::move(request_body)) {}

vantrel_report::Params RequestMonitor::EventParams(const HttpResponse& response) const {
  // Elapsed time from a monotonic clock, so a clock change cannot make it negative.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  vantrel_report::Params params;
  params["cgi_request_url"] = url_;
  params["cgi_request_method"] = method_;
  // Measured at report time, so it covers everything from construction to Report.
  params["cgi_request_comsume"] = std::to_string(elapsed.count());
  if (!IsFailed(response)) {
    params["cgi_request_result"] = "0";
    return params;
  }
  // A failure adds five keys, including the posted body and the full response, for nine in all.
  params["cgi_request_result"] = "-1";
  params["cgi_request_body"] = request_body_;
  params["cgi_request_http_code"] = std::to_string(response.http_code);
  params["cgi_request_error_code"] = std::to_string(response.error_code);
  params["cgi_request_response_body"] = response.body;
  params["cgi_request_response_header"] = response.headers;
  return params;
}

void RequestMonitor::Report(const HttpResponse& response) const {
  vantrel_report::Reporter::Instance().Report("cgi_monitor", EventParams(response));
}

}  // namespace net
