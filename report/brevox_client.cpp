/*
 * Keeps one process-wide ClientState behind the static BrevoxClient operations. InitSDK fills in
 * the configuration and file paths and starts the transport manager. Report builds a record
 * through PrepareParams, shows it to the observer and queues a BrevoxRequest. The mutex covers the
 * file paths, the ini cache and the observer; the common parameters and getters are read without
 * it.
 */
#include "report/brevox_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "platform/settings.h"
#include "report/device_identity.h"
#include "report/ensure_utf8.h"
#include "report/guid.h"
#include "report/sdk_files.h"
#include "report/sdk_log.h"
#include "report/transport_mgr.h"

namespace brevox {

namespace {

struct ClientState {
  BrevoxConfig config;
  Params common;
  ParamGetters getters;
  std::mutex mutex;  // the configuration files and the observer
  std::optional<SdkFilePaths> files;
  RecordObserver observer;
  IniCache ini;
  // Per-process sequence numbers, starting at 0.
  std::atomic<std::uint64_t> seq{0};
  // Counts the events while no configuration file is known (before InitSDK).
  std::atomic<std::uint64_t> unfiled_counter{0};
};

ClientState& State() {
  static ClientState state;
  return state;
}

const std::string& ProgramName() {
  static const std::string name = platform::ModuleFileName().filename().string();
  return name;
}

}  // namespace

void BrevoxClient::InitSDK(const BrevoxConfig& config) {
  ClientState& state = State();
  state.config = config;
  // The debug key replaces the given key before the configuration files are resolved, so debug
  // runs use the files named after it.
  if (config.debug) state.config.app_key = platform::Setting(platform::SettingId::ReportDebugKey);
  EnableSdkLog(config.debug);
  {
    std::lock_guard lock(state.mutex);
    state.files = ResolveSdkFilePaths(state.config.app_key);
  }
  TransportMgr::Instance().Start();
  BX_LOG(kLogInfo, "sdk init debug:{}, db path:{}", config.debug ? "true" : "false", config.db_path);
}

void BrevoxClient::UninitSDK() {
  TransportMgr::Instance().Stop();
  StopSdkLog();
}

void BrevoxClient::set_common_params(const Params& params) {
  Params& common = State().common;
  // Keys that are already stored but absent from params keep their old values.
  for (const auto& [key, value] : params) common[key] = EnsureUtf8(value);
  if (common.find("A3") == common.end()) common["A3"] = BrevoxDeviceId();
  BX_LOG(kLogInfo, "Live Debug Device Id: {}", common["A3"]);
}

void BrevoxClient::set_common_param_getters(ParamGetters getters) { State().getters = std::move(getters); }

const BrevoxConfig& BrevoxClient::config() { return State().config; }

const std::string& BrevoxClient::BrevoxDeviceId() { return DeviceIdentity(); }

Record BrevoxClient::PrepareParams(const std::string& event_code, const Params& params, std::int64_t now_ms) {
  ClientState& state = State();
  Record record;
  // Later writes win: first the caller's params, then the common parameters, then the fixed
  // fields, then the getters. A caller's "A3" therefore gives way to the device id, and a getter
  // can replace any field.
  for (const auto& [key, value] : params) record[key] = EnsureUtf8(value);
  for (const auto& [key, value] : state.common) record[key] = value;
  const std::string now = std::to_string(now_ms);
  record["event_time"] = now;
  record["event_code"] = event_code;
  record["seq"] = std::to_string(state.seq.fetch_add(1));
  record["log_version"] = kLogVersion;
  record["log_id"] = NewGuidText().value_or("");
  record["report_count"] = "0";
  record["platform"] = "win";
  record["A3"] = BrevoxDeviceId();
  record["A34"] = now;
  record["A99"] = "Y";
  {
    std::lock_guard lock(state.mutex);
    // Before InitSDK the counter runs in memory from 1, and A88 stays empty.
    record["A100"] = state.files ? NextLogCounter(state.ini, state.files->counter, ProgramName())
                                 : std::to_string(state.unfiled_counter.fetch_add(1) + 1);
    record["A50"] = record["A3"];
    record["A67"] = EnsureUtf8(ProgramName());
    record["A88"] = state.files ? SeqTimestamp(state.ini, state.files->seq_time) : std::string();
  }
  for (const auto& [key, getter] : state.getters) {
    std::string value;
    // Only std::exception is caught. A getter that fails or is empty stores an empty string under
    // its key.
    try {
      if (getter) value = getter();
    } catch (const std::exception& e) {
      BX_LOG(kLogError, "getter {} failed: {}", key, e.what());
    }
    record[key] = EnsureUtf8(value);
  }
  return record;
}

void BrevoxClient::Report(const std::string& event_code, const Params& params, std::int32_t priority) {
  const std::int64_t now_ms = NowMs();
  Record record = PrepareParams(event_code, params, now_ms);
  RecordObserver observer;
  {
    std::lock_guard lock(State().mutex);
    // The observer is copied under the lock and called outside it, so the observer may itself call
    // set_record_observer.
    observer = State().observer;
  }
  if (observer) observer(event_code, record);
  auto request = std::make_shared<BrevoxRequest>(event_code, std::move(record));
  if (!request->valid()) {
    BX_LOG(kLogError, "MakeBrevoxRequest FAILED. event_code: {}", event_code);
    return;
  }
  request->priority = priority;
  request->event_time = now_ms;
  TransportMgr::Instance().AddRequest(std::move(request));
}

void BrevoxClient::set_record_observer(RecordObserver observer) {
  std::lock_guard lock(State().mutex);
  State().observer = std::move(observer);
}

}  // namespace brevox
