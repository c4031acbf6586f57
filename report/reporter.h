#pragma once
// The installer's analytics entry point: any thread hands an event code and its string
// parameters to the process-wide Reporter.
//
// Until the report client is started, events go to the attached sink (tests attach one to
// see what was reported) and are otherwise dropped; the client replaces the sink when it
// starts.

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vantrel_report {

using Params = std::map<std::string, std::string>;
using EventSink = std::function<void(const std::string& event_code, const Params& params)>;

class Reporter {
 public:
  static Reporter& Instance();

  void Report(const std::string& event_code, const Params& params);

  // Replaces the receiver of events; an empty sink drops them.
  void SetSink(EventSink sink);

 private:
  Reporter() = default;
  std::mutex mutex_;
  EventSink sink_;
};

}  // namespace vantrel_report
