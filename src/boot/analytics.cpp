/*
 * Builds the report client's configuration from product settings and a registry debug switch, and
 * starts the reporter with it. Start-up probes run once per process on a background thread after a
 * short pause. Shutdown stops the background threads first, then the reporter, then the client's
 * transport. The env_status report is a separate background thread that can be started on its own.
 */
#include "boot/analytics.h"

#include <chrono>
#include <mutex>

#include "common/base/background_threads.h"
#include "common/base/graphic_info.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/base/report_params.h"
#include "common/base/virtualization_state.h"
#include "platform/settings.h"
#include "report/brevox_client.h"
#include "report/dovra.h"
#include "report/reporter.h"

namespace boot {

namespace {
constexpr int kUserFolderDb = 4;
// The probe thread waits this long first; a pause that returns false ends the thread without
// running any probe.
constexpr std::chrono::milliseconds kStartUpProbeDelay{500};
}  // namespace

brevox::BrevoxConfig ReportClientConfig() {
  const auto& settings = base::ProductSettings::Get();
  brevox::BrevoxConfig config;
  config.app_key = platform::Setting(platform::SettingId::ReportAppKey);
  config.upload_mode = 1;
  // Only a stored value of exactly 1 turns debug on; an absent value reads as 0.
  config.debug = base::RegReadInteger(base::Hive::LocalMachine, settings.MachineKey(), "DEV_enable_brevox_debug", 0) == 1;
  config.db_path = settings.UserFolder(kUserFolderDb);
  config.use_storage = 1;
  config.stop_wait_ms = 1000;
  return config;
}

void StartReportClient() {
  // Init runs on every call; only the probe thread below is guarded by the once flag.
  vantrel_report::Reporter::Instance().Init(ReportClientConfig(), param::CommonParams(), param::InitVolatileParams());
  static std::once_flag once;
  // call_once keeps a repeated start from launching a second probe thread.
  std::call_once(once, [] {
    const bool started = base::StartBackgroundThread("report start-up probes", [] {
      if (!base::BackgroundPause(kStartUpProbeDelay)) return;
      brevox::DovraIdentifier();
      base::RecordVirtualizationState();
      base::GraphicInfoDetector::Get().Initialize();
    });
    if (!started) LOG("report start-up probes not started");
  });
}

void StopReportClient() {
  // The background threads stop before the reporter they report through, and the transport is
  // uninitialised last.
  base::StopBackgroundThreads();
  vantrel_report::Reporter::Instance().Shutdown();
  brevox::BrevoxClient::UninitSDK();
}

void StartEnvStatusProbe() {
  // A thread that fails to start is only logged, so no env_status event is sent.
  const bool started = base::StartBackgroundThread(
      "env_status", [] { vantrel_report::Reporter::Instance().Report("env_status", base::EnvStatusParams()); });
  if (!started) LOG("env_status probe not started");
}

}  // namespace boot
