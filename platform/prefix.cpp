/*
 * Locates the machine prefix and describes its machine by layering machine.json over facts read
 * from the host. HostDefaults probes the login name, euid and drive C, taking its solid-state flag
 * from sysfs and its space from statvfs. ParseMachine then applies the document field by field,
 * adds any drive letters it names, and leaves the drives sorted. LoadMachineInfo re-reads the file
 * on each call and falls back to host defaults on any read or parse error, reporting it only
 * through *error. EnsurePrefix builds the folder skeleton and one folder per described drive.
 */
#include "platform/prefix.h"

#include "platform/machine_document.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_read.h"
#include "platform/text.h"
#include "platform/user_account.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Prefers $USER, then the account of the effective uid, then the literal "user", so the result is
// never empty.
std::string LoginName() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (const auto account = LookUpUser(geteuid()); account && !account->name.empty()) return account->name;
  return "user";
}

// Refuses names that could leave C:\Users or split into several components: ".", "..", separators,
// ':' and control bytes.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// Solid-state when the block device behind `path` reports rotational 0.
bool HostSolidState(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // /sys/dev/block/<major>:<minor> is a symlink to the device's sysfs folder, which canonical
  // resolves.
  fs::path dev = fmt::format("/sys/dev/block/{}:{}", major(st.st_dev), minor(st.st_dev));
  std::error_code ec;
  fs::path real = fs::canonical(dev, ec);
  if (ec) return false;
  // Climbs from the resolved folder toward the root and stops at the first queue/rotational that
  // reads as a number, so a partition, which has no queue folder, takes the value of its disk. A
  // device with none anywhere counts as not solid-state.
  for (fs::path p = real; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    std::ifstream in(p / "queue" / "rotational");
    int rotational = 1;
    if (in >> rotational) return rotational == 0;
  }
  return false;
}

void HostSpace(const fs::path& path, DriveInfo& drive) {
  struct statvfs vfs {};
  // A drive folder not created yet is measured on the prefix root's file system instead; when
  // statvfs fails the sizes keep their previous values.
  fs::path probe = fs::exists(path) ? path : PrefixRoot();
  if (statvfs(probe.c_str(), &vfs) == 0) {
    // f_bavail counts only the blocks available to unprivileged users, so free_bytes can be below
    // the truly free space.
    drive.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    drive.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  }
}

DriveInfo HostDrive(char letter) {
  DriveInfo drive;
  drive.letter = letter;
  fs::path folder = DriveFolder(letter);
  fs::path probe = fs::exists(folder) ? folder : PrefixRoot();
  // When neither the drive folder nor the prefix root exists yet, the root file system is probed.
  drive.solid_state = HostSolidState(fs::exists(probe) ? probe : fs::path("/"));
  // TRIM follows solid-state by default; ApplyDrive can override it separately.
  drive.trim = drive.solid_state;
  HostSpace(folder, drive);
  return drive;
}

std::optional<BusType> ParseBus(const std::string& text) {
  // Matched case-insensitively, so "NVME" and "nvme" both give Nvme.
  const std::string t = AsciiLower(text);
  if (t == "sata") return BusType::Sata;
  if (t == "nvme") return BusType::Nvme;
  if (t == "usb") return BusType::Usb;
  if (t == "unknown") return BusType::Unknown;
  return std::nullopt;
}

// A non-negative whole number that fits T; the JSON library would wrap -1 around silently.
template <typename T>
T GetUnsigned(const nlohmann::json& j, const char* field) {
  const auto& v = j.at(field);
  // is_number_unsigned is false for negative and fractional values, so -1 and 1.5 are refused
  // instead of wrapping or truncating.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
    throw std::runtime_error(
        fmt::format("\"{}\" must be a whole number from 0 to {}", field, std::numeric_limits<T>::max()));
  return static_cast<T>(v.get<std::uint64_t>());
}

// Applies one machine.json drive object over `drive`; throws on a wrong field.
void ApplyDrive(const nlohmann::json& j, DriveInfo& drive) {
  if (j.contains("type")) {
    const std::string type = j.at("type").get<std::string>();
    if (type == "fixed") drive.type = DriveType::Fixed;
    else if (type == "removable") drive.type = DriveType::Removable;
    else throw std::runtime_error("drive type must be \"fixed\" or \"removable\"");
  }
  if (j.contains("bus")) {
    auto bus = ParseBus(j.at("bus").get<std::string>());
    if (!bus) throw std::runtime_error("drive bus must be SATA, NVMe, USB or Unknown");
    drive.bus = *bus;
  }
  if (j.contains("file_system")) drive.file_system = j.at("file_system").get<std::string>();
  if (j.contains("solid_state")) {
    drive.solid_state = j.at("solid_state").get<bool>();
    // Setting solid_state also resets trim; a "trim" field in the same object is applied
    // afterwards and wins.
    drive.trim = drive.solid_state;
  }
  if (j.contains("trim")) drive.trim = j.at("trim").get<bool>();
  if (j.contains("free_bytes")) drive.free_bytes = GetUnsigned<std::uint64_t>(j, "free_bytes");
  if (j.contains("total_bytes")) drive.total_bytes = GetUnsigned<std::uint64_t>(j, "total_bytes");
  // Keeps free within total: free 100 with total 50 raises total to 100.
  if (drive.total_bytes < drive.free_bytes) drive.total_bytes = drive.free_bytes;
}

MachineInfo HostDefaults() {
  MachineInfo info;
  info.user = LoginName();
  info.elevated = geteuid() == 0;
  info.drives.push_back(HostDrive('C'));
  return info;
}

MachineInfo ParseMachine(const nlohmann::json& j) {
  // Starts from host defaults so every fact the document omits keeps its host value, and drive C
  // exists even when the document lists no drives.
  MachineInfo info = HostDefaults();
  if (!j.is_object()) throw std::runtime_error("the document is not a JSON object");
  if (j.contains("windows")) {
    const auto& w = j.at("windows");
    if (w.contains("major")) info.version.major = GetUnsigned<std::uint32_t>(w, "major");
    if (w.contains("minor")) info.version.minor = GetUnsigned<std::uint32_t>(w, "minor");
    if (w.contains("build")) info.version.build = GetUnsigned<std::uint32_t>(w, "build");
    if (w.contains("display_version")) info.version.display_version = w.at("display_version").get<std::string>();
    // Only validated here, so a bad code page makes the whole document malformed; the value itself
    // is not stored in info.
    if (w.contains("ansi_code_page")) GetUnsigned<std::uint32_t>(w, "ansi_code_page");  // read by AnsiCodePage
  }
  if (j.contains("user")) {
    info.user = j.at("user").get<std::string>();
    // The name becomes a folder under C:\Users, so it must not name another place.
    if (!IsPlainName(info.user)) throw std::runtime_error("user must be a plain folder name");
  }
  if (j.contains("elevated")) info.elevated = j.at("elevated").get<bool>();
  if (j.contains("drives")) {
    // A letter listed twice is applied twice to the same entry, with the later object's fields
    // winning.
    for (const auto& d : j.at("drives")) {
      const std::string letter = d.at("letter").get<std::string>();
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
        throw std::runtime_error(fmt::format("drive letter \"{}\" is not one letter", letter));
      const char upper = AsciiUpper(letter[0]);
      auto it = std::find_if(info.drives.begin(), info.drives.end(),
                             [&](const DriveInfo& x) { return x.letter == upper; });
      if (it == info.drives.end()) {
        // A new letter starts from the host facts of its own drive folder before the document's
        // fields are applied.
        info.drives.push_back(HostDrive(upper));
        it = info.drives.end() - 1;
      }
      ApplyDrive(d, *it);
    }
  }
  // Appended letters would break the letter order that MachineInfo::drives promises, so the vector
  // is sorted once at the end.
  std::sort(info.drives.begin(), info.drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
  return info;
}

}  // namespace

fs::path PrefixRoot() {
  // An empty variable counts as unset, both here and for HOME.
  if (const char* p = std::getenv("VANTREL_PREFIX"); p && *p) return fs::path(p);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".vantrel";
  const auto account = LookUpUser(geteuid());
  // Without HOME and without a usable account home, the prefix falls back to /tmp/.vantrel.
  return fs::path(account && !account->home.empty() ? account->home : "/tmp") / ".vantrel";
}

fs::path DriveFolder(char letter) {
  const char lower = AsciiLower(letter);
  return PrefixRoot() / "drives" / std::string(1, lower);
}

bool EnsurePrefix(std::string* error) {
  std::error_code ec;
  const fs::path root = PrefixRoot();
  // Only the global objects folder is made here; the per-user local folders are left to
  // NamedObjectFolder.
  for (const fs::path& p : {root / "drives" / "c", root / "objects" / "global", root / "system"}) {
    fs::create_directories(p, ec);
    if (ec) {
      if (error) *error = fmt::format("cannot create {}: {}", p.string(), ec.message());
      return false;
    }
  }
  std::string load_error;
  // Only the machine.json error decides the result here; failures creating these extra drive
  // folders are not checked.
  for (const DriveInfo& d : LoadMachineInfo(&load_error).drives) fs::create_directories(DriveFolder(d.letter), ec);
  if (!load_error.empty()) {
    if (error) *error = load_error;
    return false;
  }
  return true;
}

nlohmann::json ReadMachineDocument(std::string* error) {
  const fs::path file = PrefixRoot() / "machine.json";
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file gives null without an error, so LoadMachineInfo quietly uses host
  // defaults.
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  try {
    return ParseJson(text.str());
  } catch (const std::exception& e) {
    if (error) *error = MachineDocumentError(e.what());
    return nullptr;
  }
}

std::string MachineDocumentError(std::string_view what) {
  return fmt::format("{}: malformed machine description: {}", (PrefixRoot() / "machine.json").string(), what);
}

MachineInfo LoadMachineInfo(std::string* error) {
  std::string read_error;
  const nlohmann::json document = ReadMachineDocument(&read_error);
  // A parse error is reported and leaves host defaults; a document that parses but breaks a field
  // rule is reported through the catch below.
  if (!read_error.empty()) {
    if (error) *error = read_error;
    return HostDefaults();
  }
  if (document.is_null()) return HostDefaults();
  try {
    return ParseMachine(document);
  } catch (const std::exception& e) {
    if (error) *error = MachineDocumentError(e.what());
    return HostDefaults();
  }
}

std::optional<DriveInfo> FindDrive(char letter) {
  const char upper = AsciiUpper(letter);
  // Re-reads machine.json and re-probes the host on every call, so the result follows changes to
  // the prefix.
  for (const DriveInfo& d : LoadMachineInfo().drives)
    if (d.letter == upper) return d;
  return std::nullopt;
}

const char* BusTypeName(BusType bus) {
  switch (bus) {
    case BusType::Sata: return "SATA";
    case BusType::Nvme: return "NVMe";
    case BusType::Usb: return "USB";
    // Falls out to "Unknown", which also covers values outside the enumerators.
    case BusType::Unknown: break;
  }
  return "Unknown";
}

}  // namespace platform
