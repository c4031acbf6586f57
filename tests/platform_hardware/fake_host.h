/*
 * Builds a fake sys, proc, dev and udev tree inside a TempFolder and points a platform::HostRoots
 * at it, so the host readers can be run against files a test writes. File, Link and Folder take
 * paths relative to that folder, so a path starting with "sys/" lands under roots().sys. PciDevice
 * combines them to lay out one device, and tests pass the path it returns to Link.
 */
#pragma once
// A made-up /sys, /proc and /dev tree for the host readers.

#include <filesystem>
#include <string>

#include "platform/host_hardware.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace hardware_test {

class FakeHost {
 public:
  FakeHost() {
    roots_.sys = folder_ / "sys";
    roots_.proc = folder_ / "proc";
    roots_.dev = folder_ / "dev";
    roots_.udev_data = folder_ / "udev";
  }
  const platform::HostRoots& roots() const { return roots_; }

  void File(const std::string& relative, const std::string& text) const {
    support::WriteFile(folder_.path() / relative, text);
  }
  void Link(const std::string& relative, const std::string& target) const {
    const auto link = folder_.path() / relative;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(target, link);
  }
  void Folder(const std::string& relative) const { std::filesystem::create_directories(folder_.path() / relative); }
  // A PCI device at sys/devices/pci0000:00/<address> with its subsystem link.
  std::string PciDevice(const std::string& address, const std::string& vendor, const std::string& device,
                        const std::string& device_class = "0x020000") const {
    const std::string base = "sys/devices/pci0000:00/" + address;
    File(base + "/vendor", vendor + "\n");
    File(base + "/device", device + "\n");
    File(base + "/class", device_class + "\n");
    Folder("sys/bus/pci");
    // The link target is an absolute path, so a reader that follows subsystem ends in this tree's
    // sys/bus/pci and not the real one.
    Link(base + "/subsystem", (folder_.path() / "sys/bus/pci").string());
    return (folder_.path() / base).string();
  }

 private:
  support::TempFolder folder_{"fake-host"};
  platform::HostRoots roots_;
};

}  // namespace hardware_test
