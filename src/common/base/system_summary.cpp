/*
 * Builds the label and value rows of a diagnosis package from machine info, registry values and
 * the graphics detector. The three text helpers turn raw numbers into display text. SystemSummary
 * calls them while filling a vector whose order is the fixed row order.
 */
#include "common/base/system_summary.h"

#include <fmt/format.h>

#include "common/base/graphic_info.h"
#include "common/base/hardware_profile.h"
#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "platform/prefix.h"

namespace base {

namespace {
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
}  // namespace

std::string WindowsSummaryText(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                               const std::string& architecture, const std::string& display_version) {
  std::string name;
  // Windows 11 still reports major version 10, so the build number separates the two: 19045 gives
  // "10" and 22621 gives "11". Unlisted versions leave the name empty.
  if (major == 10) name = build < 22000 ? "10" : "11";
  else if (major == 6 && minor == 3) name = "8.1";
  else if (major == 6 && minor == 2) name = "8";
  else if (major == 6 && minor == 1) name = "7";
  std::string bitness;
  if (architecture == "x64") bitness = " 64位";
  else if (architecture == "x86") bitness = " 32位";
  return fmt::format("Microsoft Windows {}{} {}", name, bitness, display_version);
}

std::string MemorySummaryText(const platform::MemoryFacts& memory) {
  if (memory.total_bytes == 0) return {};
  // Available memory is rounded down to whole GiB by the 30-bit shift, and the total is rounded
  // up; for example, 3.9 GiB available and 7.9 GiB total read as 3 and 8.
  return fmt::format("{}GB（可用）/ {}GB（总内存）", memory.available_bytes >> 30,
                     (memory.total_bytes + kGiB - 1) / kGiB);
}

std::string PerformanceModeText(std::int64_t mode) {
  switch (mode) {
    case 0: return "高";
    case 1: return "中";
    case 2: return "低";
    case 3: return "自定义";
    default: return {};
  }
}

SummaryList SystemSummary() {
  const auto machine = platform::LoadMachineInfo();
  // The prefix's registry when it has the value; the machine description otherwise.
  std::string display_version = RegReadText(Hive::LocalMachine, kCurrentVersionKey, "DisplayVersion", "");
  // Each empty result falls through to the next source: DisplayVersion, then ReleaseId, then the
  // machine description.
  if (display_version.empty()) display_version = RegReadText(Hive::LocalMachine, kCurrentVersionKey, "ReleaseId", "");
  if (display_version.empty()) display_version = machine.version.display_version;

  std::string adapters;
  // Adapter descriptions are joined with ';' in the order RankedDisplayAdapters returns them; for
  // example, two adapters A and B give "A;B".
  for (const auto& adapter : RankedDisplayAdapters()) {
    if (!adapters.empty()) adapters += ";";
    adapters += adapter.description;
  }
  const auto& settings = ProductSettings::Get();
  // A missing PerformanceMode reads as -1, which PerformanceModeText turns into an empty value.
  return {
      {"操作系统", WindowsSummaryText(machine.version.major, machine.version.minor, machine.version.build,
                                     Architecture(), display_version)},
      {"CPU型号", CpuModel()},
      {"主板", platform::Board().product},
      {"内存", MemorySummaryText(platform::Memory())},
      {"显卡型号", adapters},
      {"OpenGL版本", GraphicInfoDetector::Get().Profile().opengl_version},
      {"Zonmart版本", ReadMainVersion()},
      {"Zonmart路径", settings.VersionFolder(kKindEngine)},
      {"性能配置", PerformanceModeText(RegReadInteger(Hive::CurrentUser, "SOFTWARE\\Morlune\\Vantrel\\Settings\\Common",
                                                      "PerformanceMode", -1))},
  };
}

}  // namespace base
