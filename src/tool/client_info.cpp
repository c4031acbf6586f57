#include "tool/client_info.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/base/drive_checks.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "tool/env_info_source.h"

namespace tool {

namespace {

constexpr const char* kDefaultValue = "DEFAULT_VALUE";
constexpr const char* kStoreProcess = "VantrelStore.exe";

struct LocaleParts {
  std::string language;
  std::string country;
};

bool AllOf(const std::string& s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

LocaleParts SplitLocale(const std::string& name) {
  // language[_territory][.codeset][@modifier]
  std::string base = name.substr(0, name.find_first_of(".@"));
  LocaleParts parts;
  const size_t underscore = base.find('_');
  std::string language = base.substr(0, underscore);
  std::string country = underscore == std::string::npos ? std::string() : base.substr(underscore + 1);
  if ((language.size() == 2 || language.size() == 3) && AllOf(language, [](char c) { return c >= 'a' && c <= 'z'; }))
    parts.language = language;
  if (country.size() == 2 && AllOf(country, [](char c) { return c >= 'A' && c <= 'Z'; })) parts.country = country;
  return parts;
}

std::string HostLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string HostArchitecture() {
  utsname info{};
  if (uname(&info) != 0) return "Unknown";
  const std::string machine = info.machine;
  if (machine == "x86_64") return "x64";
  if (machine == "aarch64" || machine == "arm64") return "ARM64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
  if (machine.rfind("arm", 0) == 0) return "ARM";
  if (machine == "ia64") return "IA64";
  return "Unknown";
}

// Installed memory in whole GB, rounded up: the kernel keeps part of the installed
// memory for itself, so the total it reports is a little short.
std::int64_t HostMemoryGb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  const double bytes = static_cast<double>(pages) * static_cast<double>(page_size);
  return static_cast<std::int64_t>(std::ceil(bytes / (1024.0 * 1024.0 * 1024.0)));
}

struct HardwarePart {
  std::string architecture;
  std::int64_t cpu_core_number = 0;
  std::int64_t physical_memory = 0;
  std::string locale;
  std::string region;
  std::string system_version;
  std::uint64_t max_disk_size = 0;
  std::string guid;
  std::string cpu_vendor;
  std::string cpu_model;
};

const HardwarePart& Hardware() {
  static const HardwarePart part = [] {
    HardwarePart p;
    auto source = CurrentEnvInfoSource();
    p.architecture = HostArchitecture();
    p.cpu_core_number = static_cast<std::int64_t>(std::thread::hardware_concurrency());
    p.physical_memory = HostMemoryGb();
    const std::string locale_name = HostLocaleName();
    p.locale = LocaleText(locale_name);
    p.region = RegionText(locale_name);
    const auto version = platform::LoadMachineInfo().version;
    p.system_version = fmt::format("{}.{}.{}", version.major, version.minor, version.build & 0xFFFF);
    p.max_disk_size = base::FindLargestFreeDrive().free_bytes;
    p.guid = source->DeviceId();
    p.cpu_vendor = source->CpuVendor();
    p.cpu_model = source->CpuModel();
    return p;
  }();
  return part;
}

// Seconds since 1970 of the folder's creation; 0 when it cannot be read.
std::uint64_t FolderCreationTime(const std::string& windows_path) {
  if (windows_path.empty()) return 0;
  const auto host = platform::ToHostPath(windows_path);
  if (!host) return 0;
  struct statx info {};
  if (statx(AT_FDCWD, host->c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return 0;
  // File systems without a birth time give the last change of the folder instead.
  const auto seconds = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

std::string LocaleText(const std::string& posix_locale) {
  const LocaleParts parts = SplitLocale(posix_locale);
  return (parts.language.empty() ? kDefaultValue : parts.language) + std::string("-") +
         (parts.country.empty() ? kDefaultValue : parts.country);
}

std::string RegionText(const std::string& posix_locale) {
  const LocaleParts parts = SplitLocale(posix_locale);
  return parts.country.empty() ? kDefaultValue : parts.country;
}

nlohmann::json ToJson(const ClientInfo& info) {
  nlohmann::json j = nlohmann::json::object();
  j["client_type"] = info.client_type;
  j["oem_type"] = info.oem_type;
  j["cpu_core_number"] = info.cpu_core_number;
  j["physical_memory"] = info.physical_memory;
  j["is_auto_pre_download"] = info.is_auto_pre_download;
  j["is_open_market"] = info.is_open_market;
  j["vt_state"] = info.vt_state;
  j["hyperv_state"] = info.hyperv_state;
  j["kivo_version"] = info.kivo_version;
  j["vantrel_version"] = info.vantrel_version;
  j["architecture"] = info.architecture;
  j["cpu_vendor"] = info.cpu_vendor;
  j["cpu_model"] = info.cpu_model;
  j["graphics_model"] = info.graphics_model;
  j["graphics_vendor"] = info.graphics_vendor;
  j["guid"] = info.guid;
  j["image_version"] = info.image_version;
  j["locale"] = info.locale;
  j["login_openid"] = info.login_openid;
  j["login_type"] = info.login_type;
  j["main_version"] = info.main_version;
  j["media_channel"] = info.media_channel;
  j["dovra"] = info.dovra;
  j["region"] = info.region;
  j["system_version"] = info.system_version;
  j["max_disk_size"] = info.max_disk_size;
  j["zon_install_time"] = info.zon_install_time;
  j["zon_open_time"] = info.zon_open_time;
  return j;
}

ClientInfo BuildClientInfo() {
  const HardwarePart& hardware = Hardware();
  auto source = CurrentEnvInfoSource();
  const auto& settings = base::ProductSettings::Get();
  const std::string machine_key = settings.MachineKey();

  ClientInfo info;
  info.architecture = hardware.architecture;
  info.cpu_core_number = hardware.cpu_core_number;
  info.physical_memory = hardware.physical_memory;
  info.locale = hardware.locale;
  info.region = hardware.region;
  info.system_version = hardware.system_version;
  info.max_disk_size = hardware.max_disk_size;
  info.guid = hardware.guid;
  info.cpu_vendor = hardware.cpu_vendor;
  info.cpu_model = hardware.cpu_model;

  info.client_type = base::ReadClientType();
  info.oem_type = 0;
  info.is_auto_pre_download =
      base::RegReadInteger(base::Hive::CurrentUser, machine_key + "\\Settings\\VantrelStore", "PreDownloadSwitch", 1);
  info.is_open_market = platform::FindProcessesByName(kStoreProcess).empty() ? 0 : 1;
  info.vt_state = source->VtState();
  info.hyperv_state = source->HyperVState();
  info.kivo_version = settings.RegisteredVersion(2);
  info.vantrel_version = settings.RegisteredVersion(1);
  info.image_version = settings.RegisteredVersion(3);
  info.graphics_model = source->GraphicsModel();
  info.graphics_vendor = source->GraphicsVendor();
  info.main_version = base::ReadMainVersion();
  info.media_channel =
      std::to_string(base::RegReadInteger(base::Hive::LocalMachine, machine_key, "ChannelId", 0));
  info.dovra = source->DovraId();
  info.zon_install_time =
      FolderCreationTime(base::RegReadText(base::Hive::LocalMachine, machine_key, "InstallPath", ""));
  const std::int64_t open_time = base::ReadAppStoreLaunchTime();
  info.zon_open_time = open_time > 0 ? static_cast<std::uint64_t>(open_time) : 0;
  return info;
}

}  // namespace tool
