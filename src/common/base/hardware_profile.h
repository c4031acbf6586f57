#pragma once
// The machine as the analytics events, the client information and the diagnosis summary
// describe it: one text per probe, with the fixed defaults when a fact cannot be had.
// Probes marked "once" compute on first use (any thread) and keep the value for the
// process; the others read afresh. The pure forms take the facts, for tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hardware.h"

namespace base {

inline constexpr std::string_view kDefaultValue = "DEFAULT_VALUE";

// Once: "x86", "x64", "ARM", "ARM64", "IA64" or "Unknown".
const std::string& Architecture();
std::string ArchitectureOfMachine(std::string_view uname_machine);
// Once: hardware threads as the runtime reports them; active processors (the configured
// count when that reads 0).
std::int64_t CpuCoreNumber();
std::int64_t LogicCpuCoreNumber();

// Once: the processor's facts, shared by the probes here and the virtualization state.
const platform::ProcessorFacts& Processor();
// Once: "Intel", "AMD", "Other", or "Unknown" when the highest CPUID leaf is below 1.
const std::string& CpuVendor();
std::string CpuVendorOf(const platform::ProcessorFacts& cpu);
// Once: the brand text, empty when there is none.
const std::string& CpuModel();
// Once: 1 AVX + 10 AVX2 + 100 AES + 1000 MOVBE, in decimal.
const std::string& CpuSpecialInstruction();
std::string CpuSpecialInstructionOf(const platform::ProcessorFacts& cpu);

// Once: "SystemManufacturer" of HKLM "HARDWARE\DESCRIPTION\System\BIOS"; when that is
// absent or empty, the board's maker (machine.json "board" "vendor", else the host's
// firmware tables); empty only when neither says.
const std::string& WindowsManufacturer();
std::string WindowsManufacturerOf(std::string_view bios_value, const platform::BoardFacts& board);
// Once: the board's manufacturer as the management query prints it, with every carriage
// return, line feed and blank and then the heading "Manufacturer" removed.
const std::string& BaseBoardVendor();
std::string BaseBoardVendorOf(std::string_view manufacturer);

// Once: "major.minor.build" of the prefix's Windows.
const std::string& SystemVersion();
bool IsWindows7();

// Once: "ll-CC" of the user locale, a part that cannot be read being "DEFAULT_VALUE".
const std::string& Locale();
// The country part in upper case, or "DEFAULT_VALUE".
std::string Region();
std::string LocaleText(std::string_view posix_locale);
std::string RegionText(std::string_view posix_locale);
std::string HostLocaleName();

// Once: installed memory in whole GB (rounded down); the usable total rounded up when the
// installed size cannot be read.
std::int64_t PhysicalMemoryGb();
std::int64_t PhysicalMemoryGbOf(const platform::MemoryFacts& memory);
// Per call: "<available MB>MB", "DEFAULT_VALUE" when unreadable.
std::string MemoryAvailPhys();
std::string MemoryAvailPhysOf(const platform::MemoryFacts& memory);

// Per call (the screen facts themselves are read once): "CurrentDpi" of the per-user
// product key when not empty, else the logical resolution over 96 with 2 decimals.
std::string Dpi();
std::string DpiOf(const platform::ScreenFacts& screen, std::string_view current_dpi);
// The diagonal in inches with one decimal; "-1" without a screen.
std::string ScreenInch();
std::string ScreenInchOf(const platform::ScreenFacts& screen);
// "<width>x<height>", "0x0" without a screen.
std::string Resolution();
std::string ResolutionOf(const platform::ScreenFacts& screen);

// Once: "1" with a battery, else "0"; the AC line status (0, 1 or 255); always "0".
const std::string& Laptop();
const std::string& AcStatus();
std::string PowerStrategy();
std::string LaptopOf(const platform::PowerFacts& power);
std::string AcStatusOf(const platform::PowerFacts& power);

}  // namespace base
