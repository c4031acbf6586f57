/*
 * Gathers the hardware and locale facts reported about the machine: architecture, processor,
 * firmware maker, Windows version, locale, memory, screen and power. Each value has a pure
 * function that takes platform facts or text, and a wrapper that fetches those inputs. Most
 * wrappers keep their first answer in a function-local static, so later changes on the machine are
 * not seen. Region, Dpi, MemoryAvailPhys, ScreenInch and Resolution compute again on each call,
 * though the screen facts themselves are read only once.
 */
#include "common/base/hardware_profile.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/prefix.h"

namespace base {

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

const platform::ScreenFacts& Screen() {
  static const platform::ScreenFacts facts = platform::Screen();
  return facts;
}

struct LocaleParts {
  std::string language;
  std::string country;
};

// Empty text fails, so an empty part never counts as a valid code.
bool AllIn(std::string_view s, char low, char high) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < low || c > high) return false;
  }
  return true;
}

// language[_territory][.codeset][@modifier]
LocaleParts SplitLocale(std::string_view name) {
  // Example: "en_US.UTF-8" gives base "en_US", language "en" and country "US". "C" or "POSIX"
  // gives neither part, because the language must be two or three lower-case letters.
  const std::string_view base = name.substr(0, name.find_first_of(".@"));
  const std::size_t underscore = base.find('_');
  const std::string_view language = base.substr(0, underscore);
  const std::string_view country = underscore == std::string_view::npos ? std::string_view() : base.substr(underscore + 1);
  LocaleParts parts;
  if ((language.size() == 2 || language.size() == 3) && AllIn(language, 'a', 'z')) parts.language = language;
  if (country.size() == 2 && AllIn(country, 'A', 'Z')) parts.country = country;
  return parts;
}

}  // namespace

const platform::ProcessorFacts& Processor() {
  static const platform::ProcessorFacts facts = platform::Processor();
  return facts;
}

std::string ArchitectureOfMachine(std::string_view machine) {
  if (machine == "x86_64") return "x64";
  // These are checked before the "arm" prefix below, so "arm64" becomes ARM64 and not ARM.
  if (machine == "aarch64" || machine == "arm64") return "ARM64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
  if (machine.substr(0, 3) == "arm") return "ARM";
  if (machine == "ia64") return "IA64";
  return "Unknown";
}

const std::string& Architecture() {
  static const std::string text = [] {
    utsname info{};
    return uname(&info) == 0 ? ArchitectureOfMachine(info.machine) : std::string("Unknown");
  }();
  return text;
}

std::int64_t CpuCoreNumber() {
  // hardware_concurrency may answer 0 when the count is unknown, and that 0 is kept.
  static const std::int64_t count = static_cast<std::int64_t>(std::thread::hardware_concurrency());
  return count;
}

std::int64_t LogicCpuCoreNumber() {
  static const std::int64_t count = [] {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Online processors first, else configured ones; when both queries fail with -1 the result is
    // 0.
    return static_cast<std::int64_t>(online > 0 ? online : std::max(0L, sysconf(_SC_NPROCESSORS_CONF)));
  }();
  return count;
}

std::string CpuVendorOf(const platform::ProcessorFacts& cpu) {
  // With no leaf above 0, the vendor text is not used.
  if (cpu.max_leaf < 1) return "Unknown";
  if (cpu.vendor == "GenuineIntel") return "Intel";
  if (cpu.vendor == "AuthenticAMD") return "AMD";
  return "Other";
}

const std::string& CpuVendor() {
  static const std::string text = CpuVendorOf(Processor());
  return text;
}

const std::string& CpuModel() {
  static const std::string text = Processor().brand;
  return text;
}

std::string CpuSpecialInstructionOf(const platform::ProcessorFacts& cpu) {
  // One decimal digit per feature: AVX in the ones, AVX2 in the tens, AES in the hundreds and
  // MOVBE in the thousands. Example: AVX and AES only gives "101", and no features gives "0".
  return std::to_string((cpu.avx ? 1 : 0) + (cpu.avx2 ? 10 : 0) + (cpu.aes ? 100 : 0) + (cpu.movbe ? 1000 : 0));
}

const std::string& CpuSpecialInstruction() {
  static const std::string text = CpuSpecialInstructionOf(Processor());
  return text;
}

std::string WindowsManufacturerOf(std::string_view bios_value, const platform::BoardFacts& board) {
  // The firmware fills the BIOS key on Windows; in a prefix nothing does unless asked to,
  // so the board's maker from machine.json or the host stands in for it.
  return std::string(bios_value.empty() ? std::string_view(board.vendor) : bios_value);
}

const std::string& WindowsManufacturer() {
  static const std::string text = WindowsManufacturerOf(
      RegReadText(Hive::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\BIOS", "SystemManufacturer", ""),
      platform::Board());
  return text;
}

std::string BaseBoardVendorOf(std::string_view manufacturer) {
  // What the query prints: a heading line, then the value, each padded and ended by CR CR LF.
  const std::string output = fmt::format("Manufacturer  \r\r\n{}  \r\r\n", manufacturer);
  std::string text;
  for (char c : output) {
    // Every space is dropped, including those inside the value, so "Foo Bar" comes out as
    // "FooBar".
    if (c != '\r' && c != '\n' && c != ' ') text += c;
  }
  constexpr std::string_view kHeading = "Manufacturer";
  // The heading comes first, so the first match removed is the heading; an empty maker leaves an
  // empty result.
  if (const auto at = text.find(kHeading); at != std::string::npos) text.erase(at, kHeading.size());
  return text;
}

const std::string& BaseBoardVendor() {
  static const std::string text = BaseBoardVendorOf(platform::Board().vendor);
  return text;
}

const std::string& SystemVersion() {
  static const std::string text = [] {
    const auto version = platform::LoadMachineInfo().version;
    // The build is masked to its low 16 bits, giving for example "10.0.19045".
    return fmt::format("{}.{}.{}", version.major, version.minor, version.build & 0xFFFF);
  }();
  return text;
}

bool IsWindows7() {
  static const bool seven = [] {
    const auto version = platform::LoadMachineInfo().version;
    return version.major == 6 && version.minor == 1;
  }();
  return seven;
}

std::string HostLocaleName() {
  // Follows the usual POSIX order for messages; an empty variable is skipped as if it were unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string LocaleText(std::string_view posix_locale) {
  const LocaleParts parts = SplitLocale(posix_locale);
  // A missing part is filled with kDefaultValue on its own side, so an empty locale gives the
  // default on both sides.
  return fmt::format("{}-{}", parts.language.empty() ? kDefaultValue : parts.language,
                     parts.country.empty() ? kDefaultValue : parts.country);
}

std::string RegionText(std::string_view posix_locale) {
  const LocaleParts parts = SplitLocale(posix_locale);
  return parts.country.empty() ? std::string(kDefaultValue) : parts.country;
}

const std::string& Locale() {
  static const std::string text = LocaleText(HostLocaleName());
  return text;
}

std::string Region() { return RegionText(HostLocaleName()); }

std::int64_t PhysicalMemoryGbOf(const platform::MemoryFacts& memory) {
  // Installed KiB shifted by 20 gives whole GiB. When that is 0 (unknown, or under 1 GiB), the
  // total is rounded up instead, so 8300000000 bytes gives 8.
  if (const std::uint64_t gb = memory.installed_kb >> 20; gb > 0) return static_cast<std::int64_t>(gb);
  return static_cast<std::int64_t>((memory.total_bytes + kGiB - 1) / kGiB);
}

std::int64_t PhysicalMemoryGb() {
  static const std::int64_t gb = PhysicalMemoryGbOf(platform::Memory());
  return gb;
}

std::string MemoryAvailPhysOf(const platform::MemoryFacts& memory) {
  if (!memory.known) return std::string(kDefaultValue);
  // Available bytes in whole MiB, rounded down.
  return fmt::format("{}MB", memory.available_bytes >> 20);
}

std::string MemoryAvailPhys() { return MemoryAvailPhysOf(platform::Memory()); }

std::string DpiOf(const platform::ScreenFacts& screen, std::string_view current_dpi) {
  // A stored CurrentDpi value wins over the screen and is returned as it is.
  if (!current_dpi.empty()) return std::string(current_dpi);
  // Without a screen the device query answers 0.
  const double dpi = screen.present ? static_cast<double>(screen.dpi) : 0.0;
  // The scale is taken against 96, so a 144 dpi screen gives "1.50".
  return fmt::format("{:.2f}", dpi / 96.0);
}

std::string Dpi() {
  const std::string current =
      RegReadText(Hive::CurrentUser, ProductSettings::Get().KeyOfType(kKindEngine), "CurrentDpi", "");
  return DpiOf(Screen(), current);
}

std::string ScreenInchOf(const platform::ScreenFacts& screen) {
  if (!screen.present) return "-1";
  // The diagonal in millimetres: 344 by 194 mm gives about 394.9 mm, which prints as "15.5"
  // inches.
  const double mm = std::sqrt(static_cast<double>(screen.width_mm) * screen.width_mm +
                              static_cast<double>(screen.height_mm) * screen.height_mm);
  return fmt::format("{:.1f}", mm / 25.4);
}

std::string ScreenInch() { return ScreenInchOf(Screen()); }

std::string ResolutionOf(const platform::ScreenFacts& screen) {
  if (!screen.present) return "0x0";
  return fmt::format("{}x{}", screen.width, screen.height);
}

std::string Resolution() { return ResolutionOf(Screen()); }

// Unknown power facts count as having no battery.
std::string LaptopOf(const platform::PowerFacts& power) { return power.known && power.battery ? "1" : "0"; }

std::string AcStatusOf(const platform::PowerFacts& power) {
  return std::to_string(power.known ? power.ac_line : platform::kAcLineUnknown);
}

const std::string& Laptop() {
  static const std::string text = LaptopOf(platform::Power());
  return text;
}

const std::string& AcStatus() {
  // Read once, so a later change of the AC line is not reflected.
  static const std::string text = AcStatusOf(platform::Power());
  return text;
}

// A constant; no platform fact is read.
std::string PowerStrategy() { return "0"; }

}  // namespace base
