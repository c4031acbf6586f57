#pragma once
// The installer's analytics entry point: any thread hands an event code and its string
// parameters to the process-wide Reporter, which queues it; one worker thread passes the
// queued events, in order, to the report client. Without a worker (before Init, after
// Shutdown) events go to the client on the caller's thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "report/brevox_client.h"

namespace vantrel_report {

using Params = std::map<std::string, std::string>;
using EventSink = std::function<void(const std::string& event_code, const Params& params)>;

class ReportWorker;

class Reporter {
 public:
  static Reporter& Instance();

  // Starts the client with the configuration, the common parameters and the getters,
  // then the worker and its thread.
  void Init(const brevox::BrevoxConfig& config, const brevox::Params& params, const brevox::ParamGetters& getters);
  void Report(const std::string& event_code, const Params& params);
  // Detaches the worker (later events are reported synchronously), lets it pass every
  // queued event on and joins its thread.
  void Shutdown();

  // A sink receives the events in place of the client, on the caller's thread (tests
  // watch what is reported this way). An empty sink restores the client.
  void SetSink(EventSink sink);

 private:
  Reporter() = default;
  std::mutex mutex_;
  EventSink sink_;
  std::shared_ptr<ReportWorker> worker_;
};

}  // namespace vantrel_report
