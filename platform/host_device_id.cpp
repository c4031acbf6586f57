#include "platform/host_device_id.h"

#include <fmt/format.h>

#include "platform/sysfs_read.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::string SubsystemName(const fs::path& folder) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(folder / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

// "0x10de" or "10de" as four upper-case hex digits; empty when it is something else.
std::string HexId(const fs::path& file) {
  auto text = ReadTrimmed(file);
  if (!text) return {};
  std::string digits = *text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return {};
  std::string id = fmt::format("{:0>4}", digits);
  return AsciiUpper(id);
}

}  // namespace

std::string BusInstanceId(const fs::path& device_folder) {
  std::error_code ec;
  fs::path folder = fs::canonical(device_folder, ec);
  if (ec) return {};
  for (int depth = 0; depth < 16 && folder.has_relative_path(); ++depth, folder = folder.parent_path()) {
    const std::string subsystem = SubsystemName(folder);
    if (subsystem == "pci") {
      const std::string vendor = HexId(folder / "vendor");
      const std::string device = HexId(folder / "device");
      if (!vendor.empty() && !device.empty()) return fmt::format("PCI\\VEN_{}&DEV_{}", vendor, device);
    } else if (subsystem == "usb") {
      const std::string vendor = HexId(folder / "idVendor");
      const std::string product = HexId(folder / "idProduct");
      if (!vendor.empty() && !product.empty()) return fmt::format("USB\\VID_{}&PID_{}", vendor, product);
    }
  }
  return {};
}

}  // namespace platform
