/*
 * Judges drives for an install from the machine facts the prefix loads: file system, bus, drive
 * type, free space, and whether the root folder takes a test file. DiskInventory groups fixed
 * drive letters by physical disk, using disk numbers read from machine.json. FindBestSsdDrive
 * walks those groups to choose a solid-state drive with the most free GiB. The single-drive
 * queries reload the machine facts on each call and share one letter lookup.
 */
#include "common/base/drive_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/json_read.h"
#include "platform/text.h"

namespace base {
namespace fs = std::filesystem;
using platform::DriveInfo;
using platform::MachineInfo;

namespace {

// The input is upper-cased so the lookup ignores case; the first drive with that letter is
// returned, or null when there is none.
const DriveInfo* Find(const MachineInfo& machine, char letter) {
  const char upper = platform::AsciiUpper(letter);
  for (const DriveInfo& d : machine.drives)
    if (d.letter == upper) return &d;
  return nullptr;
}

bool IsUsb(const MachineInfo& machine, char letter) {
  const DriveInfo* d = Find(machine, letter);
  return d && d->bus == platform::BusType::Usb;
}

std::optional<std::string> FileSystem(const MachineInfo& machine, char letter) {
  const DriveInfo* d = Find(machine, letter);
  if (!d || d->file_system.empty()) return std::nullopt;
  return d->file_system;
}

bool NtfsOrRefs(const MachineInfo& machine, char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  auto name = FileSystem(machine, letter);
  // Any case passes, so "NTFS", "ntfs" and "ReFS" all match; a missing or empty file system fails.
  if (!name || name->size() != 4) return false;
  const std::string lower = platform::AsciiLower(*name);
  return lower == "ntfs" || lower == "refs";
}

// A disk is solid-state unless its trim query says trim is off, or it reports a seek
// penalty or a rotation rate; the prefix states both through its facts.
bool DiskIsSolid(const DriveInfo& first) { return first.trim && first.solid_state; }

bool Writable(const MachineInfo& machine, char letter) {
  // The letter must be in the machine facts before anything is written to its root folder.
  return Find(machine, letter) && IsFolderWritable(platform::DriveFolder(letter));
}

}  // namespace

bool IsFolderWritable(const std::filesystem::path& folder) {
  struct stat st {};
  // stat follows links, so the path must resolve to a directory.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The read-only attribute of a Windows folder: no write permission bit at all.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  const fs::path test = folder / "vantrel_temp.txt";
  // O_NOFOLLOW: a link planted under the test name must not redirect the truncation.
  const int fd = ::open(test.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static const char16_t kText[] = u"Vantrel installer write test; this file is deleted soon.";
  // 57 UTF-16 units, terminator included, at two bytes each.
  static_assert(sizeof kText == 114);
  const ssize_t written = ::write(fd, kText, sizeof kText);
  ::close(fd);
  ::unlink(test.c_str());
  // The file is removed whether or not the write worked, and a short write still counts as
  // writable.
  return written >= 0;
}

std::map<char, std::uint32_t> ReadDiskNumbers() {
  std::map<char, std::uint32_t> out;
  std::ifstream in(platform::PrefixRoot() / "machine.json", std::ios::binary);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = platform::ParseJsonOrDiscarded(text.str());
  if (!doc.is_object() || !doc.contains("drives") || !doc["drives"].is_array()) return out;
  for (const auto& d : doc["drives"]) {
    if (!d.is_object() || !d.contains("letter") || !d["letter"].is_string()) continue;
    if (!d.contains("disk") || !d["disk"].is_number_unsigned()) continue;
    const std::string letter = d["letter"].get<std::string>();
    // A malformed entry is skipped without dropping the others; a repeated letter keeps its last
    // disk number.
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) continue;
    out[platform::AsciiUpper(letter[0])] = d["disk"].get<std::uint32_t>();
  }
  return out;
}

DiskInventory::DiskInventory() : DiskInventory(platform::LoadMachineInfo(), ReadDiskNumbers()) {}

DiskInventory::DiskInventory(MachineInfo info, const std::map<char, std::uint32_t>& disk_of)
    : machine(std::move(info)) {
  // The sorted copy gives each disk its letters in ascending order, which FindBestSsdDrive relies
  // on for its first letter and its ties.
  std::vector<DriveInfo> drives = machine.drives;
  std::sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
  for (const DriveInfo& d : drives) {
    if (d.type != platform::DriveType::Fixed) continue;
    if (d.letter < 'A' || d.letter > 'Z') continue;
    auto it = disk_of.find(d.letter);
    // A drive without a number takes its letter's index: C goes to disk 2, and shares it with any
    // drive that machine.json places on disk 2.
    const std::uint32_t disk = it != disk_of.end() ? it->second : static_cast<std::uint32_t>(d.letter - 'A');
    disks[disk].push_back(d.letter);
  }
}

std::optional<SsdChoice> FindBestSsdDrive(DiskInventory& inventory, bool volume_checks) {
  std::optional<SsdChoice> best;
  std::uint64_t best_gib = 0;
  for (const auto& [disk, letters] : inventory.disks) {
    const DriveInfo* first = letters.empty() ? nullptr : Find(inventory.machine, letters.front());
    // The whole disk is judged by its lowest letter only.
    if (!first || !DiskIsSolid(*first)) continue;
    // Every letter of a solid-state disk is appended, even when no pick comes from that disk, and
    // a second call appends them again.
    inventory.solid_state_letters.insert(inventory.solid_state_letters.end(), letters.begin(), letters.end());
    char taken = 0;
    std::uint64_t disk_gib = 0;
    for (char letter : letters) {
      const DriveInfo* d = Find(inventory.machine, letter);
      if (!d) continue;
      // Whole GiB, rounded down, so a drive with under 1 GiB free counts as 0 and can never be
      // taken. Example: with C at 50 GiB and D at 120 GiB on one disk, D is picked.
      const std::uint64_t gib = d->free_bytes >> 30;
      if (gib > disk_gib) {
        disk_gib = gib;
        taken = letter;
      }
    }
    if (!taken || disk_gib <= best_gib) continue;
    // A pick that fails these checks drops the whole disk; its other letters are not tried.
    if (volume_checks && (IsUsb(inventory.machine, taken) || !NtfsOrRefs(inventory.machine, taken))) continue;
    best = SsdChoice{taken, disk_gib};
    best_gib = disk_gib;
  }
  return best;
}

LargestFreeDrive FindLargestFreeDrive() {
  const MachineInfo machine = platform::LoadMachineInfo();
  LargestFreeDrive best;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const DriveInfo* d = Find(machine, letter);
    if (!d || d->type != platform::DriveType::Fixed) continue;
    // Writable comes last, so the test file is made only on drives that passed the cheaper checks.
    if (!NtfsOrRefs(machine, letter) || IsUsb(machine, letter) || !Writable(machine, letter)) continue;
    // Because of >=, a later letter wins a tie, and even a drive with 0 free bytes replaces the
    // default.
    if (d->free_bytes >= best.free_bytes) best = LargestFreeDrive{d->free_bytes, letter};
  }
  return best;
}

bool IsUsbDrive(char letter) { return IsUsb(platform::LoadMachineInfo(), letter); }

std::optional<std::string> GetVolumeFileSystem(char letter) {
  return FileSystem(platform::LoadMachineInfo(), letter);
}

bool IsNtfsOrRefsDrive(char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  return NtfsOrRefs(platform::LoadMachineInfo(), letter);
}

bool IsDriveWritable(char letter) { return Writable(platform::LoadMachineInfo(), letter); }

}  // namespace base
