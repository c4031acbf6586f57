#pragma once
// Which drives suit an install: fixed volumes per physical disk, solid-state disks, USB
// attachment, file system, writability and free space. Answers come from the prefix's
// drive facts (machine.json over host defaults); no operation reports an error, a drive
// that cannot be judged simply does not qualify.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/prefix.h"

namespace base {

struct SsdChoice {
  char letter = 0;
  std::uint64_t free_gib = 0;  // free bytes >> 30
};

struct LargestFreeDrive {
  std::uint64_t free_bytes = 0;
  char letter = 'C';
};

// Fixed volumes grouped by physical disk. A drive of machine.json may name its disk with
// "disk": <number>; otherwise each drive sits on a disk of its own.
class DiskInventory {
 public:
  DiskInventory();  // from the prefix
  explicit DiskInventory(platform::MachineInfo machine, const std::map<char, std::uint32_t>& disk_of = {});

  std::map<std::uint32_t, std::vector<char>> disks;  // letters in order A towards Z
  std::vector<char> solid_state_letters;             // appended by FindBestSsdDrive
  platform::MachineInfo machine;
};

// Physical disk numbers that machine.json gives its drives ("disk" key), by upper-case
// letter. Drives without one are absent.
std::map<char, std::uint32_t> ReadDiskNumbers();

// Appends every letter of each solid-state disk to the inventory's list and picks, per
// disk, the letter with the most free GiB (strictly more than 0 and than earlier letters);
// across disks the first with strictly more GiB wins. With volume checks a pick must also
// be not USB and NTFS or ReFS.
std::optional<SsdChoice> FindBestSsdDrive(DiskInventory& inventory, bool volume_checks);
// The fixed NTFS/ReFS, non-USB, writable drive from C to Z with the most free bytes (ties
// go to the later letter); {0, 'C'} when none passes.
LargestFreeDrive FindLargestFreeDrive();
bool IsUsbDrive(char letter);
std::optional<std::string> GetVolumeFileSystem(char letter);
// False for anything but 'A'-'Z'; true when the file system is "NTFS" or "ReFS" (any case).
bool IsNtfsOrRefsDrive(char letter);
// Creates, writes and deletes "vantrel_temp.txt" in the drive's root. False when the root
// is missing or read-only (no file is made then) or the file cannot be created or written.
bool IsDriveWritable(char letter);
// The same test in a host folder.
bool IsFolderWritable(const std::filesystem::path& folder);

}  // namespace base
