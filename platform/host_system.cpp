/*
 * Reads the power supply, baseboard and memory facts from sysfs and /proc. HostPower sets known as
 * soon as the power_supply folder can be listed. HostMemory counts memory blocks for the installed
 * size and reads MemTotal and MemAvailable separately.
 */
#include <sstream>

#include "platform/host_hardware.h"
#include "platform/sysfs_read.h"

namespace platform {
namespace fs = std::filesystem;

PowerFacts HostPower(const HostRoots& roots) {
  PowerFacts power;
  std::error_code ec;
  fs::directory_iterator it(roots.sys / "class" / "power_supply", ec);
  // When the folder cannot be listed, the status stays unknown with every other field at its
  // default.
  if (ec) return power;
  power.known = true;
  bool mains_seen = false;
  bool mains_online = false;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path supply = it->path();
    const std::string type = ReadTrimmed(supply / "type").value_or("");
    if (type == "Battery") {
      // A battery without a present file counts as present.
      if (ReadNumber(supply / "present").value_or(1) != 0) power.battery = true;
    } else if (type == "Mains" || type == "USB") {
      mains_seen = true;
      if (ReadNumber(supply / "online").value_or(0) != 0) mains_online = true;
    }
  }
  // Any online mains or USB supply means AC power. A battery with no listed mains supply gives
  // kAcLineUnknown.
  if (mains_seen) power.ac_line = mains_online ? 1 : 0;
  else power.ac_line = power.battery ? kAcLineUnknown : 1;  // no supply listed: a desktop on mains
  return power;
}

BoardFacts HostBoard(const HostRoots& roots) {
  const fs::path dmi = roots.sys / "class" / "dmi" / "id";
  return {ReadTrimmed(dmi / "board_vendor").value_or(""), ReadTrimmed(dmi / "board_name").value_or("")};
}

MemoryFacts HostMemory(const HostRoots& roots) {
  MemoryFacts memory;
  // Installed memory: the memory blocks the kernel knows, whether online or not.
  const fs::path blocks = roots.sys / "devices" / "system" / "memory";
  if (const auto size_text = ReadTrimmed(blocks / "block_size_bytes"); size_text && !size_text->empty()) {
    std::uint64_t block_size = 0;
    // The block size is written in hex without a 0x prefix: "8000000" is 134217728 bytes, or 128
    // MiB.
    std::istringstream(*size_text) >> std::hex >> block_size;
    std::uint64_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(blocks, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Only "memory" followed by digits alone counts, so names like "memory12" count while other
      // files in the folder do not.
      if (name.rfind("memory", 0) == 0 && name.size() > 6 &&
          name.find_first_not_of("0123456789", 6) == std::string::npos)
        ++count;
    }
    // Dividing before multiplying keeps the product small: 128 MiB blocks times 64 give 131072 ×
    // 64 = 8388608 kB.
    memory.installed_kb = block_size / 1024 * count;
  }
  const auto meminfo = ReadSmallFile(roots.proc / "meminfo");
  if (!meminfo) return memory;
  std::istringstream lines(*meminfo);
  bool total = false, available = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kb = 0;
    if (!(fields >> key >> kb)) continue;
    if (key == "MemTotal:") {
      memory.total_bytes = kb * 1024;
      total = true;
    } else if (key == "MemAvailable:") {
      memory.available_bytes = kb * 1024;
      available = true;
    }
  }
  // The result is known only when both lines were found; a partial meminfo leaves known false.
  memory.known = total && available;
  return memory;
}

}  // namespace platform
