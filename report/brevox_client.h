#pragma once
// The report client's facade: static operations only. It turns an event (code and
// parameters) into the event record (the parameters, the common parameters, the fixed
// fields and the getters' values) and hands it to the transport manager.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "report/brevox_config.h"
#include "report/brevox_request.h"

namespace brevox {

using Params = std::map<std::string, std::string>;
using ParamGetter = std::function<std::string()>;
using ParamGetters = std::map<std::string, ParamGetter>;
using RecordObserver = std::function<void(const std::string& event_code, const Record& record)>;

inline constexpr const char* kLogVersion = "1.1.2.3";

class BrevoxClient {
 public:
  // Stores the configuration (the debug key in place of the application key in debug
  // mode; the client's own log on only then), finds the two configuration files and
  // starts the transport manager.
  static void InitSDK(const BrevoxConfig& config);
  // Stops the transport manager (waiting up to stop_wait_ms) and the client's log.
  static void UninitSDK();

  // Stores each value through EnsureUtf8, replacing older ones; "A3" is the device id
  // unless given. Only at start-up, before events flow.
  static void set_common_params(const Params& params);
  // Replaces the getters, which run for every event. Only at start-up.
  static void set_common_param_getters(ParamGetters getters);
  static const BrevoxConfig& config();

  // 32 lower-case hex digits, computed once per process.
  static const std::string& BrevoxDeviceId();

  // The event record of one event at now_ms.
  static Record PrepareParams(const std::string& event_code, const Params& params, std::int64_t now_ms);
  // Builds the record and the request and hands a valid request to the transport manager;
  // an invalid one is dropped with a log line.
  static void Report(const std::string& event_code, const Params& params, std::int32_t priority);

  // Sees every record that Report builds, before the transport does (diagnostics, tests).
  static void set_record_observer(RecordObserver observer);
};

}  // namespace brevox
