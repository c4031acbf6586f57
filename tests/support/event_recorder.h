/*
 * Installs a lambda as the reporter singleton's sink that appends each reported code and its
 * params to a list under a mutex, and installs an empty sink again on destruction. Readers copy
 * the list under the same lock, so Codes and Find work on a snapshot.
 */
#pragma once
// Receives the analytics events reported while it lives, in place of the real sink.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "report/reporter.h"

namespace support {

struct Event {
  std::string code;
  vantrel_report::Params params;
};

class EventRecorder {
 public:
  EventRecorder() {
    // The lambda captures this, which is why copying is deleted.
    vantrel_report::Reporter::Instance().SetSink([this](const std::string& code, const vantrel_report::Params& p) {
      std::lock_guard lock(mutex_);
      events_.push_back({code, p});
    });
  }
  // Replaces the sink so the lambda holding this stays installed no longer than the object.
  ~EventRecorder() { vantrel_report::Reporter::Instance().SetSink({}); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> Codes() const {
    std::vector<std::string> codes;
    for (const auto& e : Events()) codes.push_back(e.code);
    return codes;
  }
  // The first event with this code.
  std::optional<Event> Find(const std::string& code) const {
    for (const auto& e : Events()) {
      if (e.code == code) return e;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace support
