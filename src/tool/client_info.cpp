/*
 * Gathers the machine and product facts sent to the backend as client information and serialises
 * them to a flat JSON object. Hardware facts are probed once and cached for the process. Registry
 * values, process presence, versions, the graphics profile and the launch time are asked for on
 * each BuildClientInfo call. ToJson then copies each field to a key of the same name.
 */
#include "tool/client_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/base/drive_checks.h"
#include "common/base/graphic_info.h"
#include "common/base/hardware_profile.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "common/base/virtualization_state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "report/brevox_client.h"
#include "report/dovra.h"

namespace tool {

namespace {

constexpr const char* kStoreProcess = "VantrelStore.exe";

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
  // The lambda runs only on the first call, since a function-local static is initialised once even
  // with concurrent first callers. Later calls return the first answer, the free-disk figure
  // included.
  static const HardwarePart part = [] {
    HardwarePart p;
    p.architecture = base::Architecture();
    p.cpu_core_number = base::CpuCoreNumber();
    p.physical_memory = base::PhysicalMemoryGb();
    p.locale = base::Locale();
    p.region = base::Region();
    p.system_version = base::SystemVersion();
    p.max_disk_size = base::FindLargestFreeDrive().free_bytes;
    p.guid = brevox::BrevoxClient::BrevoxDeviceId();
    p.cpu_vendor = base::CpuVendor();
    p.cpu_model = base::CpuModel();
    return p;
  }();
  return part;
}

// Seconds since 1970 of the folder's creation; 0 when it cannot be read.
std::uint64_t FolderCreationTime(const std::string& windows_path) {
  // An empty path, or one with no host mapping, yields 0 without touching the file system.
  if (windows_path.empty()) return 0;
  const auto host = platform::ToHostPath(windows_path);
  if (!host) return 0;
  struct statx info {};
  // Asks for both birth and change times; stx_mask then says which of the two the file system
  // filled in.
  if (statx(AT_FDCWD, host->c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return 0;
  // File systems without a birth time give the last change of the folder instead.
  const auto seconds = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  // A zero or negative time, such as a folder dated before 1970, also gives 0.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

nlohmann::json ToJson(const ClientInfo& info) {
  // nlohmann::json's default object keeps its keys sorted, so the output is in alphabetical order,
  // not the order of these assignments.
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
  const base::GraphicProfile graphics = base::GraphicInfoDetector::Get().Profile();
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
  // Always 0 here.
  info.oem_type = 0;
  // Reads the store's pre-download switch from the current user's settings under the machine key,
  // passing 1 as the default.
  info.is_auto_pre_download =
      base::RegReadInteger(base::Hive::CurrentUser, machine_key + "\\Settings\\VantrelStore", "PreDownloadSwitch", 1);
  // Set to 1 when at least one process named VantrelStore.exe is found, else 0.
  info.is_open_market = platform::FindProcessesByName(kStoreProcess).empty() ? 0 : 1;
  info.vt_state = base::ClientInfoVtState();
  info.hyperv_state = base::HyperVState();
  info.kivo_version = settings.RegisteredVersion(2);
  info.vantrel_version = settings.RegisteredVersion(1);
  info.image_version = settings.RegisteredVersion(3);
  info.graphics_model = graphics.opengl_renderer;
  info.graphics_vendor = graphics.vendor_class;
  info.main_version = base::ReadMainVersion();
  // Reads the channel id from the local-machine key and stores it as a decimal string, with 0
  // given as the default.
  info.media_channel =
      std::to_string(base::RegReadInteger(base::Hive::LocalMachine, machine_key, "ChannelId", 0));
  info.dovra = brevox::DovraIdentifier();
  // Uses the creation time of the InstallPath folder. An empty default path, as when the value is
  // absent, is turned into 0 by FolderCreationTime.
  info.zon_install_time =
      FolderCreationTime(base::RegReadText(base::Hive::LocalMachine, machine_key, "InstallPath", ""));
  const std::int64_t open_time = base::ReadAppStoreLaunchTime();
  // A launch time of zero or below is stored as 0, so the cast to the unsigned field never wraps.
  info.zon_open_time = open_time > 0 ? static_cast<std::uint64_t>(open_time) : 0;
  return info;
}

}  // namespace tool
