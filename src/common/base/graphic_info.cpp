/*
 * Reads the graphics caches that other programs keep under the product's per-user key and turns
 * them into one profile. GraphicInfoDetector loads that profile when it is constructed. Initialize
 * runs at most once per process; it may launch the assistant for a fresh OpenGL probe, then reads
 * the caches again and wakes WaitInitialized callers. Separately, OpenglDemoEnable reads a
 * machine-wide result and, while that result is unknown, starts RunOpenglChecker on a background
 * thread to store one.
 */
#include "common/base/graphic_info.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "common/base/background_threads.h"
#include "common/base/launch_arguments.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace base {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDxdiagName = "dxdiag.exe";
constexpr const char* kGpuPreferenceKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";

std::string CacheKey(std::string_view program) {
  return ProductSettings::Get().MachineKey() + "\\Env\\GraphicInfo\\" + std::string(program);
}

// Numbers that the other programs may have stored as REG_DWORD or REG_QWORD.
std::int64_t ReadNumber(const std::optional<platform::RegistryKey>& key, std::string_view name) {
  // A missing key or value, or any other value type, reads as 0.
  if (!key) return 0;
  const auto value = key->Get(name);
  if (!value || (value->type != platform::RegType::Dword && value->type != platform::RegType::Qword)) return 0;
  return static_cast<std::int64_t>(value->number);
}

std::string ReadText(const std::optional<platform::RegistryKey>& key, std::string_view name) {
  return key ? key->GetText(name).value_or("") : std::string();
}

std::int64_t NowMs() {
  // Wall-clock milliseconds, on the same scale as the stored last-probe mark it is compared with.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string EngineFolderFile(std::string_view name) {
  const std::string folder = ProductSettings::Get().VersionFolder(kKindEngine);
  // Empty when the version folder is unknown, and ProgramExists then rejects it.
  return folder.empty() ? std::string() : folder + "\\" + std::string(name);
}

bool ProgramExists(const std::string& windows_path) {
  if (windows_path.empty()) return false;
  const auto host = platform::ToHostPath(windows_path);
  std::error_code ec;
  return host && fs::is_regular_file(*host, ec);
}

std::string AssistantArguments() {
  return BuildLaunchArguments({{"check-opengl-process", platform::ModuleFileName().filename().string()}});
}

}  // namespace

std::string VendorClass(std::string_view vendor, std::string_view renderer) {
  const std::string joined = std::string(vendor) + " " + std::string(renderer);
  // The tests are case-sensitive substring matches in a fixed order, so the first word found
  // decides. One class matches only when its word starts the text. An empty vendor and renderer
  // give "UNKNOWN", never an empty class.
  const auto has = [&](std::string_view word) { return joined.find(word) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  if (has("AMD") || has("ATI") || has("Radeon")) return "AMD";
  if (has("Intel")) return "Intel";
  if (joined.rfind("Qualcomm", 0) == 0) return "Qualcomm";
  if (has("Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

bool GraphicProfile::Complete() const {
  // Both version parts must be non-zero, so a version such as 4.0 leaves the profile incomplete.
  return !opengl_vendor.empty() && !opengl_renderer.empty() && !opengl_version.empty() && opengl_major != 0 &&
         opengl_minor != 0 && !vendor_class.empty();
}

GraphicProfile ReadGraphicCaches() {
  GraphicProfile p;
  const auto assistant = platform::RegistryKey::Open(Hive::CurrentUser, CacheKey(kAssistantName));
  p.opengl_vendor = ReadText(assistant, "OpenglVendor");
  p.opengl_renderer = ReadText(assistant, "OpenglRenderer");
  p.opengl_version = ReadText(assistant, "OpenglVersion");
  p.opengl_major = ReadNumber(assistant, "OpenglMajorVersion");
  p.opengl_minor = ReadNumber(assistant, "OpenglMinorVersion");
  p.vendor_class = VendorClass(p.opengl_vendor, p.opengl_renderer);
  const auto dxdiag = platform::RegistryKey::Open(Hive::CurrentUser, CacheKey(kDxdiagName));
  p.driver_version = ReadText(dxdiag, "OpenglDriverVersion");
  p.driver_publish_date = ReadText(dxdiag, "OpenglDriverPublishDate");
  p.second_vendor = ReadText(dxdiag, "SecondGCVendor");
  p.second_renderer = ReadText(dxdiag, "SecondGCRenderer");
  p.second_driver_version = ReadText(dxdiag, "SecondGCDriverVersion");
  p.second_driver_publish_date = ReadText(dxdiag, "SecondGCDriverPublishDate");
  const std::int64_t cards = ReadNumber(dxdiag, "GraphicCardCount");
  // A missing count, 0 or 1 all give 1.
  p.card_count = cards >= 2 ? cards : 1;
  return p;
}

// The caches are read at construction, so Profile returns cached data even before Initialize runs.
GraphicInfoDetector::GraphicInfoDetector() : profile_(ReadGraphicCaches()) {}

GraphicInfoDetector& GraphicInfoDetector::Get() {
  static GraphicInfoDetector detector;
  return detector;
}

GraphicProfile GraphicInfoDetector::Profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

void GraphicInfoDetector::Initialize() {
  std::call_once(once_, [this] {
    if (const auto assistant = FindAssistant()) {
      // A missing mark reads as 0, which makes the probe due on the first run.
      const std::int64_t last = RegReadInteger(Hive::CurrentUser, ProductSettings::Get().KeyOfType(kKindEngine) + "\\Mark",
                                               "FetchOpenglInfo" + std::string(kAssistantName), 0);
      if (OpenglProbeDue(last, NowMs())) {
        // The probe runs outside mutex_, so Profile callers are not held up while the assistant
        // works.
        const int code = RunOpenglProbe(*assistant);
        LOG("opengl probe by {}: {}", *assistant, code);
      }
    }
    // The caches are read again whether or not a probe ran, so a process without the assistant
    // still gets current data and becomes initialized.
    GraphicProfile fresh = ReadGraphicCaches();
    {
      std::lock_guard lock(mutex_);
      profile_ = std::move(fresh);
      initialized_ = true;
    }
    initialized_cv_.notify_all();
  });
}

bool GraphicInfoDetector::WaitInitialized(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  // Returns true at once when Initialize has already finished, and false when the wait runs out
  // first.
  return initialized_cv_.wait_for(lock, wait, [this] { return initialized_; });
}

std::optional<std::string> FindAssistant() {
  const fs::path beside = platform::ModuleFileName().parent_path() / std::string(kAssistantName);
  std::error_code ec;
  // The host path is turned into the Windows form that the launchers take, or kept as it is when
  // it has no such form.
  if (fs::is_regular_file(beside, ec)) return platform::ToWindowsPath(beside).value_or(beside.string());
  const std::string in_engine = EngineFolderFile(kAssistantName);
  if (ProgramExists(in_engine)) return in_engine;
  return std::nullopt;
}

bool OpenglProbeDue(std::int64_t last_probe_ms, std::int64_t now_ms) {
  // The gap must be strictly greater: a last probe exactly 1296000000 ms ago is not yet due. A
  // mark later than now gives a negative gap and is never due.
  return now_ms - last_probe_ms > kOpenglProbeIntervalMs;
}

int RunOpenglProbe(const std::string& assistant) {
  // The assistant's own path serves as the value name of the GPU preference.
  RegWriteText(Hive::CurrentUser, kGpuPreferenceKey, assistant, "GpuPreference=2;");
  // The NVIDIA driver profile step needs the vendor's driver-settings library, which does
  // not exist on this platform; as with a missing library, the step has no effect.
  const std::string arguments = AssistantArguments();
  const int code = platform::LaunchDeElevated(assistant, arguments);
  // The first run counts only when it returns 1000 and leaves complete caches; otherwise the timed
  // run's code is returned.
  if (code == kAssistantSuccess && ReadGraphicCaches().Complete()) return code;
  return platform::LaunchWithTimeout(assistant, arguments);
}

std::int64_t OpenglDemoEnable() {
  const std::string env = ProductSettings::Get().MachineKey() + "\\Env";
  const std::int64_t value = RegReadInteger(Hive::LocalMachine, env, "OpenglDemoResult", kOpenglDemoUnknown);
  if (value != kOpenglDemoUnknown) return value;
  static std::once_flag started;
  // The once_flag starts the checker at most one time per process, even when the thread could not
  // be started; this call still returns unknown.
  std::call_once(started, [] { StartBackgroundThread("opengl checker", RunOpenglChecker); });
  return kOpenglDemoUnknown;
}

void RunOpenglChecker() {
  const std::string env = ProductSettings::Get().MachineKey() + "\\Env";
  // A missing value reads as 1, so only a stored 0 stops a rerun.
  if (RegReadInteger(Hive::LocalMachine, env, "OpenglDemoResult", 1) == 0) return;
  const std::string checker = EngineFolderFile(kOpenglCheckerName);
  if (!ProgramExists(checker)) return;
  const int code = platform::LaunchProgram(checker, "", true, {}, platform::kShowHidden);
  // Whatever exit code the checker gives is stored, which ends the unknown state for later calls.
  RegWriteInteger(Hive::LocalMachine, env, "OpenglDemoResult", code);
}

int DisplayAdapterRank(std::string_view hardware_id) {
  if (hardware_id.find("VEN_10DE") != std::string_view::npos) return 3;
  if (hardware_id.find("VEN_1002") != std::string_view::npos) return 2;
  if (hardware_id.find("VEN_8086") != std::string_view::npos) return 1;
  return 0;
}

std::vector<platform::DisplayAdapter> RankedDisplayAdapters() {
  auto adapters = platform::DisplayAdapters();
  // stable_sort keeps the platform's order among adapters of equal rank.
  std::stable_sort(adapters.begin(), adapters.end(), [](const auto& a, const auto& b) {
    return DisplayAdapterRank(a.hardware_id) > DisplayAdapterRank(b.hardware_id);
  });
  return adapters;
}

}  // namespace base
