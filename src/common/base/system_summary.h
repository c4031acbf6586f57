#pragma once
// The system summary of a diagnosis package: label and value pairs, in a fixed order.

#include <string>
#include <utility>
#include <vector>

#include "platform/hardware.h"

namespace base {

using SummaryList = std::vector<std::pair<std::string, std::string>>;

SummaryList SystemSummary();

// "Microsoft Windows 11 64位 23H2" from the version, the architecture text and the
// display version.
std::string WindowsSummaryText(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                               const std::string& architecture, const std::string& display_version);
// "{}GB（可用）/ {}GB（总内存）"; empty when the total is 0.
std::string MemorySummaryText(const platform::MemoryFacts& memory);
// "高", "中", "低", "自定义" for 0 to 3, else empty.
std::string PerformanceModeText(std::int64_t mode);

}  // namespace base
