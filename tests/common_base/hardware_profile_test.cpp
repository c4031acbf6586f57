// The texts of the hardware and system probes, from given facts.

#include <gtest/gtest.h>

#include "common/base/hardware_profile.h"
#include "common/base/system_summary.h"
#include "tests/support/temp_prefix.h"

namespace base {
namespace {

// Only vendor and max_leaf are set here; the instruction flags are set by the test that uses the
// result.
platform::ProcessorFacts Cpu(std::string vendor, std::uint32_t max_leaf = 13) {
  platform::ProcessorFacts cpu;
  cpu.vendor = std::move(vendor);
  cpu.max_leaf = max_leaf;
  return cpu;
}

// Two known vendor strings map to short names, any other string, even an empty one, gives Other,
// and max_leaf 0 gives Unknown whatever the vendor. The instruction text reads as a binary number
// with leading zeros dropped: none gives "0", avx and aes give "101", all four give "1111", and
// movbe alone gives "1000".
TEST(CpuProbeTest, VendorAndSpecialInstructions) {
  EXPECT_EQ(CpuVendorOf(Cpu("GenuineIntel")), "Intel");
  EXPECT_EQ(CpuVendorOf(Cpu("AuthenticAMD")), "AMD");
  EXPECT_EQ(CpuVendorOf(Cpu("HygonGenuine")), "Other");
  EXPECT_EQ(CpuVendorOf(Cpu("GenuineIntel", 0)), "Unknown");
  EXPECT_EQ(CpuVendorOf(Cpu("")), "Other");

  auto cpu = Cpu("GenuineIntel");
  EXPECT_EQ(CpuSpecialInstructionOf(cpu), "0");
  cpu.avx = cpu.aes = true;
  EXPECT_EQ(CpuSpecialInstructionOf(cpu), "101");
  cpu.avx2 = cpu.movbe = true;
  EXPECT_EQ(CpuSpecialInstructionOf(cpu), "1111");
  cpu.avx = cpu.avx2 = cpu.aes = false;
  EXPECT_EQ(CpuSpecialInstructionOf(cpu), "1000");
}

// The board vendor loses every blank, leading, inner and trailing, and keeps its punctuation. The
// machine names map to x64, ARM64, x86 and ARM, and any other name gives Unknown.
TEST(SystemProbeTest, BoardVendorLosesEveryBlankAndTheHeading) {
  EXPECT_EQ(BaseBoardVendorOf("ASUSTeK COMPUTER INC."), "ASUSTeKCOMPUTERINC.");
  EXPECT_EQ(BaseBoardVendorOf("  Micro-Star International Co., Ltd. "), "Micro-StarInternationalCo.,Ltd.");
  EXPECT_EQ(BaseBoardVendorOf(""), "");
  EXPECT_EQ(ArchitectureOfMachine("x86_64"), "x64");
  EXPECT_EQ(ArchitectureOfMachine("aarch64"), "ARM64");
  EXPECT_EQ(ArchitectureOfMachine("i686"), "x86");
  EXPECT_EQ(ArchitectureOfMachine("armv7l"), "ARM");
  EXPECT_EQ(ArchitectureOfMachine("riscv64"), "Unknown");
}

// The BIOS value is used when it is nonempty, otherwise the board vendor; if both are empty the
// result is empty.
TEST(SystemProbeTest, WindowsManufacturerFromTheBiosKeyElseTheBoardsMaker) {
  const struct {
    const char* bios;
    const char* board_vendor;
    const char* expected;
  } cases[] = {
      {"LENOVO", "Lenovo Group", "LENOVO"},
      {"", "ASUSTeK COMPUTER INC.", "ASUSTeK COMPUTER INC."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    platform::BoardFacts board;
    board.vendor = c.board_vendor;
    EXPECT_EQ(WindowsManufacturerOf(c.bios, board), c.expected) << c.bios << "|" << c.board_vendor;
  }
}

// With platform::Board() as the argument, the board vendor comes from the machine description
// written into the prefix.
TEST(SystemProbeTest, WindowsManufacturerTakesTheBoardOfTheMachineDescription) {
  support::TempPrefix prefix;
  prefix.WriteMachine(R"({"board": {"vendor": "Micro-Star International Co., Ltd.", "product": "MAG B550"}})");
  EXPECT_EQ(WindowsManufacturerOf("", platform::Board()), "Micro-Star International Co., Ltd.");
}

// Encoding and @modifier are dropped, and language and region are joined by a dash; a three-letter
// language is kept whole. C, POSIX and empty give DEFAULT_VALUE for both parts, and a language
// with no region gets DEFAULT_VALUE only in the region.
TEST(SystemProbeTest, LocaleAndRegion) {
  const struct {
    const char* name;
    const char* locale;
    const char* region;
  } cases[] = {
      {"zh_CN.UTF-8", "zh-CN", "CN"},
      {"en_US", "en-US", "US"},
      {"de_DE@euro", "de-DE", "DE"},
      {"ast_ES.UTF-8", "ast-ES", "ES"},
      {"C.UTF-8", "DEFAULT_VALUE-DEFAULT_VALUE", "DEFAULT_VALUE"},
      {"POSIX", "DEFAULT_VALUE-DEFAULT_VALUE", "DEFAULT_VALUE"},
      {"fr", "fr-DEFAULT_VALUE", "DEFAULT_VALUE"},
      {"", "DEFAULT_VALUE-DEFAULT_VALUE", "DEFAULT_VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocaleText(c.name), c.locale);
    EXPECT_EQ(RegionText(c.name), c.region);
  }
}

// 527 and 296 give a diagonal of about 604.4, which divided by 25.4 is 23.8, and 120/96 gives the
// 1.25 scale. A nonempty value passed in replaces the computed one. With no screen the texts are
// -1, 0x0 and 0.00.
TEST(SystemProbeTest, ScreenTexts) {
  platform::ScreenFacts screen{true, 1920, 1080, 527, 296, 120};
  EXPECT_EQ(ScreenInchOf(screen), "23.8");
  EXPECT_EQ(ResolutionOf(screen), "1920x1080");
  EXPECT_EQ(DpiOf(screen, ""), "1.25");
  EXPECT_EQ(DpiOf(screen, "1.5"), "1.5");  // the engine's own value wins
  const platform::ScreenFacts none;
  EXPECT_EQ(ScreenInchOf(none), "-1");
  EXPECT_EQ(ResolutionOf(none), "0x0");
  EXPECT_EQ(DpiOf(none, ""), "0.00");
}

// The laptop text follows the second field and the AC text repeats the third as a number, 255
// included; PowerStrategy gives "0".
TEST(SystemProbeTest, PowerTexts) {
  const struct {
    const char* name;
    platform::PowerFacts power;
    const char* laptop;
    const char* ac;
  } cases[] = {
      {"desktop", {true, false, 1}, "0", "1"},
      {"unreadable", {false, false, 255}, "0", "255"},
      {"laptop on battery", {true, true, 0}, "1", "0"},
      {"laptop, line unknown", {true, true, 255}, "1", "255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LaptopOf(c.power), c.laptop);
    EXPECT_EQ(AcStatusOf(c.power), c.ac);
  }
  EXPECT_EQ(PowerStrategy(), "0");
}

// 3 GiB plus 5 MiB is 3*1024+5 = 3077 MB, and the summary shows it as 3 GB beside 16 GB installed.
// Unknown memory gives DEFAULT_VALUE for available memory, and default facts give an empty
// summary.
TEST(SystemProbeTest, MemoryTexts) {
  constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
  platform::MemoryFacts memory{16ull * 1024 * 1024, 15 * kGiB + 1, 3 * kGiB + 5 * 1024 * 1024, true};
  EXPECT_EQ(PhysicalMemoryGbOf(memory), 16);
  EXPECT_EQ(MemoryAvailPhysOf(memory), "3077MB");
  EXPECT_EQ(MemorySummaryText(memory), "3GB（可用）/ 16GB（总内存）");
  memory.installed_kb = 0;  // not readable: the usable total, rounded up
  EXPECT_EQ(PhysicalMemoryGbOf(memory), 16);
  memory.known = false;
  EXPECT_EQ(MemoryAvailPhysOf(memory), "DEFAULT_VALUE");
  EXPECT_EQ(MemorySummaryText({}), "");
}

// Under major 10, build 22621 names 11 and 19045 names 10, and 6.1 and 6.3 name 7 and 8.1, while
// 5.1 leaves the name empty. x64 and x86 get a bitness word; ARM64 gets none, so the release text
// follows the name directly. Performance mode 4 is outside the known texts and gives empty.
TEST(SystemSummaryTest, WindowsNameBitnessAndVersion) {
  EXPECT_EQ(WindowsSummaryText(10, 0, 22621, "x64", "22H2"), "Microsoft Windows 11 64位 22H2");
  EXPECT_EQ(WindowsSummaryText(10, 0, 19045, "x86", "22H2"), "Microsoft Windows 10 32位 22H2");
  EXPECT_EQ(WindowsSummaryText(6, 1, 7601, "x64", ""), "Microsoft Windows 7 64位 ");
  EXPECT_EQ(WindowsSummaryText(6, 3, 9600, "ARM64", "x"), "Microsoft Windows 8.1 x");
  EXPECT_EQ(WindowsSummaryText(5, 1, 2600, "x86", ""), "Microsoft Windows  32位 ");
  EXPECT_EQ(PerformanceModeText(0), "高");
  EXPECT_EQ(PerformanceModeText(3), "自定义");
  EXPECT_EQ(PerformanceModeText(4), "");
}

}  // namespace
}  // namespace base
