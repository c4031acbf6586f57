#pragma once
// The machine prefix: one folder that holds the Windows-side state of one machine
// (drives, registry, named objects, system stores).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class DriveType { Fixed, Removable };
enum class BusType { Sata, Nvme, Usb, Unknown };

struct DriveInfo {
  char letter = 'C';  // upper case
  DriveType type = DriveType::Fixed;
  BusType bus = BusType::Sata;
  std::string file_system = "NTFS";  // NTFS, ReFS, exFAT, FAT32
  bool solid_state = false;
  bool trim = false;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct WindowsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 22631;
  std::string display_version = "23H2";
};

struct MachineInfo {
  WindowsVersion version;
  std::string user;
  bool elevated = false;
  std::vector<DriveInfo> drives;  // sorted by letter
};

// $VANTREL_PREFIX, else $HOME/.vantrel. Read on every call, so tests can switch.
std::filesystem::path PrefixRoot();

// Creates the prefix skeleton (drives/c, objects, system) when missing.
bool EnsurePrefix(std::string* error = nullptr);

// The facts of machine.json over host defaults: absent facts come from the host (free
// bytes from statvfs of the drive folder, solid-state from /sys/block), drive C always
// exists. A malformed machine.json yields the host defaults and sets *error to a text
// naming the file.
MachineInfo LoadMachineInfo(std::string* error = nullptr);

// The drive of a letter (either case), when the prefix has it.
std::optional<DriveInfo> FindDrive(char letter);

// Host folder of a drive root: <prefix>/drives/<lower-case letter>.
std::filesystem::path DriveFolder(char letter);

const char* BusTypeName(BusType bus);

}  // namespace platform
