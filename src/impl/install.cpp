/*
 * Runs the normal install task. Run chooses the download stage, the install stage or both from
 * install_action, and each stage fails through BadExit with its own message. The component list is
 * fetched once, from the source while requesting or from the OEM cache at install start for an SDK
 * product. It is filtered unless the install is full, and its summed size is the denominator for
 * progress. The install stage wraps the installer seam's InstallComps in pre and post registry
 * writes, then runs registration and OEM-table steps whose results are not checked.
 */
#include "impl/install.h"

#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "global_config/global_config.h"
#include "global_config/installer_events.h"
#include "platform/time_scale.h"
#include "task/error_codes.h"

namespace impl {
namespace {

constexpr std::chrono::milliseconds kQueryStopDownloadTimeout{5000};
constexpr std::chrono::milliseconds kRelayInterval{500};

bool HasType(const std::vector<task::Component>& components, task::ComponentType type) {
  for (const auto& component : components) {
    if (component.type == type) return true;
  }
  return false;
}

// Progress relays are limited process-wide; the first call only starts the clock.
bool RelayDue() {
  using Clock = std::chrono::steady_clock;
  // These are static, so one clock is shared by every Install in the process; the mutex serialises
  // callers on different threads.
  static std::mutex mutex;
  static std::optional<Clock::time_point> last;
  std::lock_guard lock(mutex);
  const auto now = Clock::now();
  if (!last) {
    last = now;
    return false;
  }
  // Example, if platform::Scaled leaves 500 ms unchanged: calls at 0, 200 and 600 ms relay only at
  // 600 ms, and the next interval counts from 600.
  if (now - *last < platform::Scaled(kRelayInterval)) return false;
  last = now;
  return true;
}

}  // namespace

std::vector<task::Component> FilterComponents(const std::vector<task::Component>& components, int engine_type,
                                        int client_type) {
  std::vector<task::Component> kept;
  for (const auto& component : components) {
    // Store components are always kept. The chat mini program is kept only when engine_type is 2
    // or client_type is 4, and engine and Android only when engine_type is 1. For example,
    // engine_type 1 with client_type -1 keeps store, engine and Android.
    const bool keep =
        component.type == task::ComponentType::kStore ||
        (component.type == task::ComponentType::kChatMiniProgram && (engine_type == 2 || client_type == 4)) ||
        ((component.type == task::ComponentType::kEngine || component.type == task::ComponentType::kAndroid) &&
         engine_type == 1);
    if (keep) kept.push_back(component);
  }
  return kept;
}

std::optional<std::int64_t> ClientTypeToWrite(int configured, std::int64_t registered,
                                              const std::vector<task::Component>& components) {
  // With no configured type (-1), it writes 0 when the list holds both an engine and an Android
  // component, otherwise 1. A configured type is written only when none is registered yet.
  if (configured == -1) {
    return HasType(components, task::ComponentType::kEngine) && HasType(components, task::ComponentType::kAndroid) ? 0 : 1;
  }
  if (registered == -1) return configured;
  return std::nullopt;
}

Install::Install(config::GlobalConfig& config, task::TaskSeams seams) : InstallImpl(config, std::move(seams)) {
  // Reference-counted by libcurl: the first task initialises, the last one cleans up.
  curl_global_init(CURL_GLOBAL_ALL);
}

Install::~Install() { curl_global_cleanup(); }

int Install::Run() {
  NotifyStart();
  // 0 runs both stages, 1 downloads only and 2 installs only. Any other value runs neither and
  // still reports completion.
  switch (config_.install_action) {
    case 0:
      // A nonzero result is BadExit's error code. Returning here skips NotifyComplete, because
      // BadExit has already moved the task to a terminal state.
      if (int code = DownloadStage(); code != 0) return code;
      if (int code = InstallStage(); code != 0) return code;
      break;
    case 1:
      if (int code = DownloadStage(); code != 0) return code;
      break;
    case 2:
      if (int code = InstallStage(); code != 0) return code;
      break;
    default:
      break;
  }
  NotifyComplete();
  return 0;
}

void Install::Stop() {
  // Broadcasting wakes any thread blocked in WaitWhileControlPaused so that it sees the stop.
  SetControl(kControlStopped, true);
  seams_.downloader->Stop();
}

void Install::Pause() {
  SetControl(kControlPaused, false);
  // The flag is set only when the downloader accepted the pause; PublishPausedIfRequested then
  // reports it once.
  if (seams_.downloader->Pause()) paused_by_user_ = true;
}

void Install::Resume() {
  SetControl(kControlRun, true);
  seams_.downloader->Resume();
}

bool Install::ComponentInfo() {
  // After a download stage, the install stage reuses the same list and from_cache_ flag instead of
  // fetching again.
  if (have_list_) return true;
  std::optional<task::ClientUpdateInfo> list;
  const std::uint64_t channel_id = config_.channel_id.value_or(0);
  // Only the request state asks the source, and the install-start state reads the cache only for
  // an SDK product. Any other state yields no list, and the stage fails.
  if (State() == kStateRequest) {
    list = seams_.source->ObtainComponentList();
  } else if (State() == kStateInstallStart && !config_.sdk_product.empty()) {
    list = seams_.oem_table->GetClientUpdateInfo(channel_id);
    if (list) from_cache_ = true;
  }
  if (!list) return false;

  config_.vantrel_main_version = list->version;
  config_.SetExperimentId(list->exp_id && !list->exp_id->empty() ? *list->exp_id : "Empty");
  std::vector<task::Component> components = list->components;
  if (!config_.full_install) {
    // An absent client type is passed as -1, which matches no filter rule.
    components = FilterComponents(components, config_.engine_type, config_.client_type.value_or(-1));
  }
  std::uint64_t total = 0;
  // The total covers only the kept components.
  for (const auto& component : components) total += component.size;
  total_size_ = total;
  SetComponents(std::move(components));
  have_list_ = true;
  return true;
}

int Install::DownloadStage() {
  SetState(kStateRequest);
  SendState("INIT");
  config::ReportInstallerEvent(config_, "installer_request_start");

  if (!ComponentInfo()) return BadExit("request compinfo fail");
  config::ReportInstallerEvent(config_, "installer_download_start");
  LOG("request compinfo success");

  // Only a combined download-and-install run for an SDK product asks peers to stop downloading
  // this channel.
  if (config_.install_action == 0 && !config_.sdk_product.empty()) {
    seams_.publisher->QueryStopDownload(config_.channel_id.value_or(0), kQueryStopDownloadTimeout);
  }

  // A cache hit skips the download entirely; Download runs only when CheckComponentCache returns
  // false.
  if (seams_.downloader->CheckComponentCache(*this) || seams_.downloader->Download(*this)) {
    LOG("download success");
    SetState(kStateDownloaded);
    SendState("complete");
    ReportCompleteEvent("installer_download_complete", 0);
    return 0;
  }
  return BadExit("download fail");
}

bool Install::PreRegistry() {
  const std::string key = base::ProductSettings::Get().MachineKey();
  return base::RegWriteText(base::Hive::LocalMachine, key, "InstallPath", config_.install_directory) &&
         base::RegWriteText(base::Hive::LocalMachine, key, "VantrelData", config_.data_directory) &&
         base::RegWriteInteger(base::Hive::CurrentUser, key, "BrandCode", 0);
}

bool Install::PostRegistry() {
  const std::string key = base::ProductSettings::Get().MachineKey();
  const auto client_type =
      ClientTypeToWrite(config_.client_type.value_or(-1), base::ReadClientType(), Components());
  if (client_type && !base::WriteClientType(*client_type)) return false;
  return base::RegWriteText(base::Hive::LocalMachine, key, "ExperimentId", config_.ExperimentId()) &&
         base::RegWriteText(base::Hive::LocalMachine, key, "Version",
                            config_.vantrel_main_version.value_or(std::string(base::kDefaultVersion)));
}

int Install::InstallStage() {
  NotifyInstallStart();
  if (!ComponentInfo()) return BadExit("request compinfo fail");

  if (!PreRegistry()) {
    // The registry error code is set before BadExit, which keeps any code already set instead of
    // replacing it with the generic stage failure.
    config_.error_code = task::kErrorRegistry;
    return BadExit("set pre registery fail");
  }
  LOG("set pre registery success");

  if (!seams_.installer->ReleaseUnzipTool(UnzipToolPath())) return BadExit("release 7za fail");
  if (!seams_.installer->InstallComps(*this)) return BadExit("install comps fail");
  LOG("install comps success");

  if (!PostRegistry()) {
    config_.error_code = task::kErrorRegistry;
    return BadExit("set post registery fail");
  }
  LOG("set post registery success");

  // Registration results do not decide the install.
  const std::string version = config_.vantrel_main_version.value_or(std::string(base::kDefaultVersion));
  seams_.registration->RegisterUninstallInfo(version);
  seams_.registration->WriteAutoStartSwitches();

  // The cached list is deleted only when this run used it, and only after the setups and registry
  // writes have succeeded.
  if (from_cache_) seams_.oem_table->DeleteClientUpdateInfo(config_.channel_id.value_or(0));
  seams_.oem_table->MarkOem("zon");

  NotifyInstallEnd();
  return 0;
}

void Install::RelayProgress(double percent, std::uint64_t size, task::ComponentType type) {
  int state = State();
  // Moves to downloading by compare-and-swap and retries when another state change slipped in. It
  // gives up once the state is terminal or already downloading.
  while (!IsTerminalState(state) && state != kStateDownloading) {
    // Another thread may end the task meanwhile; never overwrite a terminal state.
    if (TrySetState(state, kStateDownloading)) break;
    state = State();
  }
  if (!RelayDue()) return;
  const std::uint64_t total = total_size_.load();
  // Example: 50% of a 200-byte component with 1000 bytes already completed and a 2000-byte total
  // gives done 1100 and fraction 0.55. An empty total reports 1.0.
  const double done = percent / 100.0 * static_cast<double>(size) + static_cast<double>(completed_size_.load());
  const double fraction = total == 0 ? 1.0 : done / static_cast<double>(total);
  SendState("active", static_cast<float>(fraction), std::to_string(static_cast<std::uint64_t>(done)),
            std::to_string(total));
  InstallNotice notice{kStateDownloading, static_cast<int>(type)};
  notice.progress = fraction * 100.0;
  SendNotice(notice);
}

void Install::PublishPausedIfRequested() {
  // exchange clears the flag, so each accepted pause is published only once.
  if (paused_by_user_.exchange(false)) SendState("paused");
}

void Install::PublishDownloadsFinished() {
  const std::string total = std::to_string(total_size_.load());
  SendState("active", 100.0F, total, total);
}

void Install::NotifyComponentInstalling(std::size_t index, task::ComponentType type) { NotifyInstalling(index, type); }

}  // namespace impl
