/*
 * Builds the two parameter sets the report client takes. The first is a map of machine facts, all
 * evaluated each time CommonParams runs. The second is a map of named getters that
 * InitVolatileParams returns unevaluated, so each value is read again every time its getter is
 * called. Registry-backed values come from the product's HKLM machine key or its per-user keys,
 * and hardware and graphics values come from the probe functions and the graphics detector
 * singleton. Missing numbers are mostly sent as empty strings rather than as the read fallbacks.
 */
#include "common/base/report_params.h"

#include "common/base/graphic_info.h"
#include "common/base/hardware_profile.h"
#include "common/base/product_probes.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "report/dovra.h"
#include "report/guid.h"

namespace param {

namespace {

using base::Hive;

// Passed as the read fallback so that a missing or non-QWORD value can be told apart from a stored
// 0 or -1; a stored INT64_MIN also reads as empty.
constexpr std::int64_t kAbsent = INT64_MIN;

std::string MachineKey() { return base::ProductSettings::Get().MachineKey(); }

// A QWORD of the HKLM product key in decimal; empty when absent.
std::string MachineNumberOrEmpty(const char* name) {
  const std::int64_t value = base::RegReadInteger(Hive::LocalMachine, MachineKey(), name, kAbsent);
  return value == kAbsent ? std::string() : std::to_string(value);
}

}  // namespace

const std::string& SessionId() {
  // A function-local static, so the GUID is generated on the first call only and every later call,
  // CommonParams included, sees the same text; if generation fails, the id stays empty for the
  // whole run.
  static const std::string id = brevox::NewGuidText().value_or("");
  return id;
}

brevox::Params CommonParams() {
  // Every entry is computed now, on each call; install_source is read from HKLM and is empty when
  // the key or value is missing.
  return {
      {"architecture", base::Architecture()},
      {"biz_id", "Vantrel"},
      {"cpu_core_number", std::to_string(base::CpuCoreNumber())},
      {"logic_cpu_core_number", std::to_string(base::LogicCpuCoreNumber())},
      {"windows_manufacturer", base::WindowsManufacturer()},
      {"guid", brevox::BrevoxClient::BrevoxDeviceId()},
      {"locale", base::Locale()},
      {"system_type", "windows"},
      {"system_version", base::SystemVersion()},
      {"physical_memory", std::to_string(base::PhysicalMemoryGb())},
      {"session_id", SessionId()},
      {"install_source", base::RegReadText(Hive::LocalMachine, MachineKey(), "InstallSource", "")},
      {"cpu_vendor", base::CpuVendor()},
      {"cpu_model", base::CpuModel()},
      {"laptop", base::Laptop()},
      {"ac_status", base::AcStatus()},
      {"power_strategy", base::PowerStrategy()},
      {"opengl_demo_enable", std::to_string(base::OpenglDemoEnable())},
  };
}

brevox::ParamGetters InitVolatileParams() {
  // Captures the kind number by value, so each getter asks ProductSettings at call time; kinds 2,
  // 4, kKindEngine and 3 feed the four component versions.
  const auto version = [](int kind) { return [kind] { return base::ProductSettings::Get().RegisteredVersion(kind); }; };
  // Takes a pointer to a string member of GraphicProfile and returns a getter that reads that
  // member from the detector's profile on each call; for example, &GraphicProfile::vendor_class
  // yields graphics_vendor.
  const auto graphics = [](std::string base::GraphicProfile::*member) {
    return [member] { return base::GraphicInfoDetector::Get().Profile().*member; };
  };
  return {
      {"main_version", [] { return base::ReadMainVersion(); }},
      {"kivo_version", version(2)},
      {"applet_version", version(4)},
      {"vantrel_version", version(base::kKindEngine)},
      {"image_version", version(3)},
      {"client_type",
       [] {
         const std::int64_t type = base::ReadClientType();
         // ReadClientType gives -1 when neither hive supplied a type, and that case is sent as an
         // empty string rather than "-1".
         return type == -1 ? std::string() : std::to_string(type);
       }},
      {"hyperv_enable", [] { return MachineNumberOrEmpty("HyperVState"); }},
      {"vt_enable", [] { return MachineNumberOrEmpty("VtState"); }},
      {"media_channel", [] { return std::to_string(base::ReadChannelId()); }},
      {"dpi", [] { return base::Dpi(); }},
      {"screen_inch", [] { return base::ScreenInch(); }},
      {"resolution", [] { return base::Resolution(); }},
      {"memory_avail_phys", [] { return base::MemoryAvailPhys(); }},
      {"imei", [] { return std::string(); }},
      {"login_openid", [] { return std::string(); }},
      {"login_type", [] { return std::string(); }},
      {"region", [] { return std::string("CN"); }},
      {"graphics_type", graphics(&base::GraphicProfile::opengl_renderer)},
      {"graphics_vendor", graphics(&base::GraphicProfile::vendor_class)},
      {"opengl_version", graphics(&base::GraphicProfile::opengl_version)},
      {"graphics_driver_version", graphics(&base::GraphicProfile::driver_version)},
      {"graphics_driver_publish_date", graphics(&base::GraphicProfile::driver_publish_date)},
      {"graphics_card_count", [] { return std::to_string(base::GraphicInfoDetector::Get().Profile().card_count); }},
      {"second_graphics_type", graphics(&base::GraphicProfile::second_renderer)},
      {"second_graphics_vendor", graphics(&base::GraphicProfile::second_vendor)},
      {"second_graphics_driver_version", graphics(&base::GraphicProfile::second_driver_version)},
      {"second_graphics_driver_publish_date", graphics(&base::GraphicProfile::second_driver_publish_date)},
      {"vdi_disc_type", [] { return base::VdiDiscType(); }},
      {"vdi_disk_bus_type", [] { return base::VdiDiskBusType(); }},
      {"cpu_special_instruction", [] { return base::CpuSpecialInstruction(); }},
      {"security_software_type", [] { return base::SecuritySoftwareType(); }},
      {"q36", [] { return brevox::CachedDovraIdentifier(); }},
      {"is_system_tray_mode",
       [] {
         // Unlike the machine numbers, a missing value here is sent as the literal "-1", and
         // image_boot_count below sends "0", so these two are never empty.
         return std::to_string(base::RegReadInteger(
             Hive::CurrentUser, base::ProductSettings::Get().KeyOfType(base::kKindEngine), "is_system_tray_mode", -1));
       }},
      {"image_boot_count",
       [] { return std::to_string(base::RegReadInteger(Hive::CurrentUser, MachineKey() + "\\Env", "ImageBootCount", 0)); }},
  };
}

}  // namespace param
