/*
 * Lists the host's physical disks by walking the entries of <sys>/block, skipping virtual devices
 * and entries with no device link. For each disk it reads the model and firmware revision, and
 * takes the serial from sysfs files or, failing those, from the udev record of the device number.
 * The results are sorted by block device name.
 */
#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include "platform/host_hardware.h"
#include "platform/sysfs_read.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Block devices that are no physical disk of their own.
bool IsVirtualBlockDevice(std::string_view name) {
  // These are matched as name prefixes, so "loop0", "dm-3" and "sr0" are skipped while "sda" and
  // "nvme0n1" are kept.
  constexpr std::array<std::string_view, 8> kPrefixes = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; });
}

// Files are tried in the order given, and a missing or empty file moves on to the next. When none
// has text the result is an empty string, which callers treat as an absent fact.
std::string FirstReadable(std::initializer_list<fs::path> files) {
  for (const fs::path& file : files) {
    if (auto text = ReadTrimmed(file); text && !text->empty()) return *text;
  }
  return {};
}

// "E:ID_SERIAL_SHORT=..." of the device's udev record.
std::string UdevSerial(const HostRoots& roots, const fs::path& block) {
  // The dev file holds major:minor, for example "8:0", and udev stores that device's record under
  // the name "b8:0".
  const auto dev = ReadTrimmed(block / "dev");
  if (!dev || dev->empty()) return {};
  const auto record = ReadSmallFile(roots.udev_data / ("b" + *dev));
  if (!record) return {};
  std::istringstream lines(*record);
  constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 only tests whether the line starts with the key, and the first matching
    // line wins.
    if (line.rfind(kKey, 0) == 0) return std::string(TrimAscii(line.substr(kKey.size())));
  }
  return {};
}

}  // namespace

std::vector<DiskIdentity> HostDisks(const HostRoots& roots) {
  std::vector<std::pair<std::string, DiskIdentity>> found;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "block", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path block = it->path();
    const std::string name = block.filename().string();
    if (IsVirtualBlockDevice(name) || !fs::exists(block / "device")) continue;
    DiskIdentity disk;
    disk.serial = FirstReadable({block / "device" / "serial", block / "serial"});
    if (disk.serial.empty()) disk.serial = UdevSerial(roots, block);
    disk.model = FirstReadable({block / "device" / "model"});
    disk.firmware = FirstReadable({block / "device" / "firmware_rev", block / "device" / "rev"});
    found.emplace_back(name, std::move(disk));
  }
  // Names are compared as plain strings, so "nvme0n1" sorts before "sda".
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DiskIdentity> disks;
  for (auto& [name, disk] : found) disks.push_back(std::move(disk));
  return disks;
}

}  // namespace platform
