// Virtualisation state from the processor facts and its registry values; the graphics
// profile from the registry caches and the launches of the engine's helper programs.

#include <gtest/gtest.h>

#include "common/base/background_threads.h"
#include "common/base/graphic_info.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/base/virtualization_state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace base {
namespace {

// Default that RegReadInteger returns when a value is missing. It differs from 0, 1 and -1, so
// reading it back shows that nothing was written, not that a state was stored.
constexpr std::int64_t kAbsent = -99;

// HyperVStateOf gives 1 for these facts. The first test then changes one hypervisor field at a
// time on a copy, and each change drops the state to 0, so every hypervisor field varied there is
// needed for a 1.
platform::ProcessorFacts HyperVGuest() {
  platform::ProcessorFacts cpu;
  cpu.vendor = "GenuineIntel";
  cpu.max_leaf = 22;
  cpu.hypervisor = true;
  cpu.hypervisor_vendor = "Microsoft Hv";
  cpu.hypervisor_max_leaf = 0x4000000B;
  cpu.hypervisor_interface = "Hv#1";
  cpu.hypervisor_features_ebx = 0x800;
  return cpu;
}

TEST(VirtualizationTest, StatesFromTheProcessorFacts) {
  // VtEnabledOf gives 1 for this guest even though virtualization_enabled is never set on it.
  auto hyperv = HyperVGuest();
  EXPECT_EQ(HyperVStateOf(hyperv), 1);
  EXPECT_EQ(VtEnabledOf(hyperv), 1);  // whatever the firmware flag says
  // Each variant below is a copy of the guest with exactly one field changed, so a 0 points at
  // that field alone.
  auto kvm = hyperv;
  kvm.hypervisor_vendor = "KVMKVMKVM\0\0\0";
  EXPECT_EQ(HyperVStateOf(kvm), 0);
  auto few_leaves = hyperv;
  // Lowering the hypervisor's highest leaf from 0x4000000B to 0x40000004 is enough to give 0.
  few_leaves.hypervisor_max_leaf = 0x40000004;
  EXPECT_EQ(HyperVStateOf(few_leaves), 0);
  auto no_privilege = hyperv;
  // 0x7FF sets every bit below bit 11 but clears 0x800 itself. The state still falls to 0, so it
  // depends on that one bit, not on how large the value is.
  no_privilege.hypervisor_features_ebx = 0x7FF;
  EXPECT_EQ(HyperVStateOf(no_privilege), 0);
  auto other_interface = hyperv;
  other_interface.hypervisor_interface = "Hv#2";
  EXPECT_EQ(HyperVStateOf(other_interface), 0);
  auto no_bit = hyperv;
  no_bit.hypervisor = false;
  EXPECT_EQ(HyperVStateOf(no_bit), 0);

  // VtSupportOf chooses the flag by vendor string. For this vendor it reads vmx: 0 without it and
  // 1 with it. VtEnabledOf stays 0 until virtualization_enabled is set, so support and enabled are
  // separate answers.
  platform::ProcessorFacts intel;
  intel.vendor = "GenuineIntel";
  EXPECT_EQ(VtSupportOf(intel), 0);
  intel.vmx = true;
  EXPECT_EQ(VtSupportOf(intel), 1);
  EXPECT_EQ(VtEnabledOf(intel), 0);
  intel.virtualization_enabled = true;
  EXPECT_EQ(VtEnabledOf(intel), 1);
  platform::ProcessorFacts amd;
  amd.vendor = "AuthenticAMD";
  amd.vmx = true;  // not AMD's flag
  // For this vendor vmx is ignored and only svm counts: 0 with vmx alone, 1 once svm is set.
  EXPECT_EQ(VtSupportOf(amd), 0);
  amd.svm = true;
  EXPECT_EQ(VtSupportOf(amd), 1);
  platform::ProcessorFacts third;
  third.vendor = "CentaurHauls";
  third.vmx = true;
  // A vendor string that neither branch knows gives -1 ("unknown") for both support and enabled,
  // even with vmx set.
  EXPECT_EQ(VtSupportOf(third), -1);
  EXPECT_EQ(VtEnabledOf(third), -1);
}

// Each test gets its own TempPrefix. The values start absent, which the Windows 7 test relies on
// when it expects kAbsent.
class VirtualizationRegistryTest : public ::testing::Test {
 protected:
  std::int64_t Value(const char* name) const {
    // Reads from the product's machine key in the LocalMachine hive and returns kAbsent when the
    // value is missing.
    return RegReadInteger(Hive::LocalMachine, ProductSettings::Get().MachineKey(), name, kAbsent);
  }
  support::TempPrefix prefix_;
};

TEST_F(VirtualizationRegistryTest, StartUpRecording) {
  // The second argument is false here and true in NothingIsRecordedOnWindows7, where nothing is
  // written.
  RecordVirtualizationState(HyperVGuest(), false);
  EXPECT_EQ(Value("HyperVState"), 1);
  EXPECT_EQ(Value("VtState"), 1);

  platform::ProcessorFacts third;
  third.vendor = "CentaurHauls";
  // VtState is deleted first because an unknown vendor writes no VtState at all. Without the
  // delete, the 1 from the previous call would remain and the check could not tell. HyperVState is
  // still written, as 0.
  RegDeleteValue(Hive::LocalMachine, ProductSettings::Get().MachineKey(), "VtState");
  RecordVirtualizationState(third, false);
  EXPECT_EQ(Value("HyperVState"), 0);
  EXPECT_EQ(Value("VtState"), kAbsent);  // support unknown: nothing written

  platform::ProcessorFacts amd;
  amd.vendor = "AuthenticAMD";
  amd.svm = true;
  // With support known, VtState holds the enabled flag: 0 first, then 1 once
  // virtualization_enabled is set. Each call overwrites the previous value.
  RecordVirtualizationState(amd, false);
  EXPECT_EQ(Value("VtState"), 0);
  amd.virtualization_enabled = true;
  RecordVirtualizationState(amd, false);
  EXPECT_EQ(Value("VtState"), 1);
}

TEST_F(VirtualizationRegistryTest, NothingIsRecordedOnWindows7) {
  // With the flag true neither value appears, even for facts that would otherwise record 1 and 1.
  RecordVirtualizationState(HyperVGuest(), true);
  EXPECT_EQ(Value("HyperVState"), kAbsent);
  EXPECT_EQ(Value("VtState"), kAbsent);
}

// VendorClass looks for a fixed list of names in the vendor and renderer strings, in a fixed
// order, and returns the first match. The third case shows order beats the vendor string: its
// renderer names a class that is checked earlier. Matching is case-sensitive, and empty strings
// give "UNKNOWN".
TEST(VendorClassTest, FirstMatchingNameWins) {
  const struct {
    const char* vendor;
    const char* renderer;
    const char* expected;
  } cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "NVIDIA"},
      {"ATI Technologies Inc.", "Radeon RX 580", "AMD"},
      {"Intel", "AMD Radeon(TM) Graphics", "AMD"},  // AMD is tested before Intel
      {"NVIDIA Corporation", "Intel(R) UHD Graphics", "NVIDIA"},
      {"Intel", "Intel(R) Iris(R) Xe Graphics", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"nvidia", "geforce", "UNKNOWN"},  // the tests are case-sensitive
      {"Mesa", "llvmpipe", "UNKNOWN"},
      {"", "", "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_EQ(VendorClass(c.vendor, c.renderer), c.expected) << c.vendor << " " << c.renderer;
  // The rank depends on the VEN_ part of the hardware id. Three listed vendor ids give 3, 2 and 1,
  // and any other id gives 0.
  EXPECT_EQ(DisplayAdapterRank("PCI\\VEN_10DE&DEV_2503"), 3);
  EXPECT_EQ(DisplayAdapterRank("PCI\\VEN_1002&DEV_73BF"), 2);
  EXPECT_EQ(DisplayAdapterRank("PCI\\VEN_8086&DEV_9A49"), 1);
  EXPECT_EQ(DisplayAdapterRank("PCI\\VEN_1AF4&DEV_1050"), 0);
}

class GraphicsTest : public ::testing::Test {
 protected:
  static std::string CacheKey(const char* program) {
    // The key text is built from the machine key, but the tests create it in the CurrentUser hive
    // (see CachesGiveTheProfile). One subkey exists per helper program.
    return ProductSettings::Get().MachineKey() + "\\Env\\GraphicInfo\\" + program;
  }
  // An executable script in the engine's version folder.
  std::filesystem::path EngineProgram(const char* name, const std::string& script) const {
    // ToHostPath maps the Windows-style path in the engine's version folder to a host path. It is
    // dereferenced unchecked, so the mapping must succeed for the prefix.
    const auto host = *platform::ToHostPath(ProductSettings::Get().VersionFolder(kKindEngine) + "\\" + name);
    // A shebang script stands in for the program, so launching the ".exe" path runs the shell
    // script.
    support::WriteFile(host, "#!/bin/sh\n" + script);
    // Without the execute bit the launch would fail, and the tests would see no runs at all.
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    return host;
  }
  support::TempPrefix prefix_;
};

TEST_F(GraphicsTest, CachesGiveTheProfile) {
  // With no cache keys the profile reports one card and is not complete.
  EXPECT_EQ(ReadGraphicCaches().card_count, 1);
  EXPECT_FALSE(ReadGraphicCaches().Complete());
  auto assistant = platform::RegistryKey::Create(Hive::CurrentUser, CacheKey("VantrelAssistant.exe"));
  assistant->SetText("OpenglVendor", "NVIDIA Corporation");
  assistant->SetText("OpenglRenderer", "NVIDIA GeForce RTX 3060/PCIe/SSE2");
  assistant->SetText("OpenglVersion", "4.6.0 NVIDIA 537.13");
  // The major version is written as a DWORD and the minor as a QWORD. The read-back of 4 shows
  // that ReadGraphicCaches accepts the DWORD width.
  assistant->Set({"OpenglMajorVersion", platform::RegType::Dword, "", 4, {}});
  assistant->SetQword("OpenglMinorVersion", 6);
  auto dxdiag = platform::RegistryKey::Create(Hive::CurrentUser, CacheKey("dxdiag.exe"));
  dxdiag->SetText("SecondGCRenderer", "Intel(R) UHD Graphics 770");
  // The dxdiag count replaces the default of 1. Setting it back to 1 below reads 1 again, so every
  // call reads the registry anew.
  dxdiag->SetQword("GraphicCardCount", 3);
  const GraphicProfile profile = ReadGraphicCaches();
  EXPECT_TRUE(profile.Complete());
  EXPECT_EQ(profile.vendor_class, "NVIDIA");
  EXPECT_EQ(profile.opengl_major, 4);
  EXPECT_EQ(profile.second_renderer, "Intel(R) UHD Graphics 770");
  EXPECT_EQ(profile.card_count, 3);
  dxdiag->SetQword("GraphicCardCount", 1);
  EXPECT_EQ(ReadGraphicCaches().card_count, 1);
}

TEST_F(GraphicsTest, ProbeIsDueAfterFifteenDays) {
  // Milliseconds per day (86,400,000). Both arguments to OpenglProbeDue are in milliseconds.
  constexpr std::int64_t kDay = 24 * 3600 * 1000LL;
  const std::int64_t now = 1'700'000'000'000;
  // The probe is due only when strictly more than fifteen days have passed: 14 and exactly 15 days
  // give false, and 16 gives true. A last-run time of 0 is always due.
  EXPECT_FALSE(OpenglProbeDue(now - 14 * kDay, now));
  EXPECT_FALSE(OpenglProbeDue(now - 15 * kDay, now));
  EXPECT_TRUE(OpenglProbeDue(now - 16 * kDay, now));
  EXPECT_TRUE(OpenglProbeDue(0, now));
}

TEST_F(GraphicsTest, AssistantRunsDeElevatedThenOrdinarilyWhenTheCacheStaysIncomplete) {
  // Each run of the script appends its arguments as one line to this file, so the file's lines
  // count the launches.
  const auto record = prefix_.root() / "assistant-runs.txt";
  EngineProgram("VantrelAssistant.exe", "echo \"$@\" >> '" + record.string() + "'\nexit 1000\n");
  // FindAssistant returns the Windows-style path in the engine's version folder where the script
  // was written.
  const auto assistant = FindAssistant();
  ASSERT_TRUE(assistant);
  EXPECT_EQ(*assistant, ProductSettings::Get().VersionFolder(kKindEngine) + "\\VantrelAssistant.exe");
  // 1000 is success only with a complete cache; here it stays empty, so both runs happen.
  RunOpenglProbe(*assistant);
  // The probe passes "--check-opengl-process" and the running program's own file name. Two
  // identical lines show that it launched the assistant twice.
  const std::string program = platform::ModuleFileName().filename().string();
  const std::string run = "--check-opengl-process " + program;
  EXPECT_EQ(support::ReadLines(record), (std::vector<std::string>{run, run}));
  // RunOpenglProbe also stores a per-user GPU preference, keyed by the assistant's full path.
  EXPECT_EQ(RegReadText(Hive::CurrentUser, "Software\\Microsoft\\DirectX\\UserGpuPreferences", *assistant, ""),
            "GpuPreference=2;");
}

TEST_F(GraphicsTest, OpenglCheckerFillsTheResult) {
  // Key under LocalMachine where the checker's result is kept.
  const std::string env = ProductSettings::Get().MachineKey() + "\\Env";
  // The checker's exit code, 7, is what ends up stored as OpenglDemoResult.
  EngineProgram("opengl_checker.exe", "exit 7\n");
  // Unknown until the checker ran (which OpenglDemoEnable starts once per process).
  EXPECT_EQ(OpenglDemoEnable(), kOpenglDemoUnknown);
  // Waits up to 20 s for the checker that OpenglDemoEnable started in the background, so it cannot
  // race with the explicit run below.
  ASSERT_TRUE(WaitBackgroundThreads(std::chrono::seconds(20)));
  RunOpenglChecker();
  EXPECT_EQ(RegReadInteger(Hive::LocalMachine, env, "OpenglDemoResult", kAbsent), 7);
  // Once a result is stored, OpenglDemoEnable returns it instead of kOpenglDemoUnknown.
  EXPECT_EQ(OpenglDemoEnable(), 7);

  // A stored 0 means: do not run the checker again.
  RegWriteInteger(Hive::LocalMachine, env, "OpenglDemoResult", 0);
  EXPECT_EQ(OpenglDemoEnable(), 0);
  // A checker that exits 7 would overwrite the value if it ran, so the 0 read afterwards shows
  // that RunOpenglChecker skipped it.
  RunOpenglChecker();
  EXPECT_EQ(RegReadInteger(Hive::LocalMachine, env, "OpenglDemoResult", kAbsent), 0);
}

}  // namespace
}  // namespace base
