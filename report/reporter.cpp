#include "report/reporter.h"

namespace vantrel_report {

Reporter& Reporter::Instance() {
  static Reporter instance;
  return instance;
}

void Reporter::Report(const std::string& event_code, const Params& params) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink(event_code, params);
}

void Reporter::SetSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace vantrel_report
