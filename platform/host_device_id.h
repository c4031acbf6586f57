#pragma once
// The Windows-style instance id of the PCI or USB device behind a /sys device folder.

#include <filesystem>
#include <string>

namespace platform {

// "PCI\VEN_1AF4&DEV_1000" or "USB\VID_0BDA&PID_8153" for the nearest PCI or USB device
// at or above `device_folder`; empty when there is none.
std::string BusInstanceId(const std::filesystem::path& device_folder);

}  // namespace platform
