/*
 * Works out the machine's hardware virtualisation state from processor facts, caches it per
 * process and records it under the machine registry key. The functions ending in "Of" decide from
 * the facts they are given; HyperVState, VtSupport and VtEnabled run them once on Processor() and
 * keep the result in a function-local static. RecordVirtualizationState, DriverVtAnswer and
 * ClientInfoVtState build on those deciders; DriverVtAnswer covers Windows 7, where the
 * driver-based answer is used. EnvStatusParams gathers the cached and uncached values as text for
 * a status report.
 */
#include "common/base/virtualization_state.h"

#include <mutex>

#include "common/base/hardware_profile.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"

namespace base {

namespace {

constexpr const char* kDriverFile = "cpuinfo_signed.sys";
constexpr std::uint32_t kHyperVPrivilegeBit = 0x800;

// Writes the value under the product's machine key in the LocalMachine hive.
void WriteMachineValue(const char* name, std::int64_t value) {
  RegWriteInteger(Hive::LocalMachine, ProductSettings::Get().MachineKey(), name, value);
}

}  // namespace

int HyperVStateOf(const platform::ProcessorFacts& cpu) {
  if (!cpu.hypervisor) return 0;
  // The checks go from cheap to specific: a max leaf of 0x40000004 or lower, or another vendor
  // string, gives 0 before the interface string is compared.
  if (cpu.hypervisor_max_leaf <= 0x40000004 || cpu.hypervisor_vendor != "Microsoft Hv") return 0;
  if (cpu.hypervisor_interface != "Hv#1") return 0;
  // Only the tested EBX bit decides between 1 and 0 once the hypervisor has been identified.
  return (cpu.hypervisor_features_ebx & kHyperVPrivilegeBit) != 0 ? 1 : 0;
}

int VtSupportOf(const platform::ProcessorFacts& cpu) {
  // Vendors are matched exactly; any other vendor string gives -1 rather than 0, so callers can
  // tell unknown apart from absent.
  if (cpu.vendor == "GenuineIntel") return cpu.vmx ? 1 : 0;
  if (cpu.vendor == "AuthenticAMD") return cpu.svm ? 1 : 0;
  return -1;
}

int VtEnabledOf(const platform::ProcessorFacts& cpu) {
  // An active Hyper-V counts as enabled even when VMX or SVM is not reported.
  if (HyperVStateOf(cpu) == 1) return 1;
  const int support = VtSupportOf(cpu);
  if (support == -1) return -1;
  return support == 1 && cpu.virtualization_enabled ? 1 : 0;
}

int HyperVState() {
  // The static is initialised on the first call only, and the language makes that thread-safe;
  // later calls return the first result even if the facts would change.
  static const int value = HyperVStateOf(Processor());
  return value;
}

int VtSupport() {
  static const int value = VtSupportOf(Processor());
  return value;
}

int VtEnabled() {
  static const int value = VtEnabledOf(Processor());
  return value;
}

// Unlike the three functions above, this and FirmwareVtState query the processor again on every
// call.
int EptState() { return platform::Processor().slat ? 1 : 0; }

int FirmwareVtState() { return Processor().virtualization_enabled ? 1 : 0; }

void RecordVirtualizationState(const platform::ProcessorFacts& cpu, bool windows7) {
  // On Windows 7 nothing is written, not even HyperVState.
  if (windows7) return;
  const int hyperv = HyperVStateOf(cpu);
  WriteMachineValue("HyperVState", hyperv);
  // With Hyper-V active, VtState is 1 whatever the vendor checks would give, matching VtEnabledOf.
  if (hyperv == 1) {
    WriteMachineValue("VtState", 1);
    return;
  }
  const int support = VtSupportOf(cpu);
  // An unknown vendor leaves VtState untouched, so a value from an earlier run stays.
  if (support == -1) return;
  WriteMachineValue("VtState", support == 1 && cpu.virtualization_enabled ? 1 : 0);
}

void RecordVirtualizationState() { RecordVirtualizationState(Processor(), IsWindows7()); }

int DriverVtAnswer() {
  static std::mutex mutex;
  // -2 marks "not asked"; the mutex makes concurrent first callers share one attempt.
  static int answer = -2;  // not asked yet
  std::lock_guard lock(mutex);
  if (answer != -2) return answer;
  // Set before any early return, so every later call gets -1 without trying again, whether or not
  // the folder was found.
  answer = -1;
  const std::string folder = ProductSettings::Get().VersionFolder(kKindEngine);
  // With no engine folder, -1 is returned without a log line or a registry write.
  if (folder.empty()) return answer;
  LOG("kernel driver {} cannot be loaded on this platform; VT state unknown", folder + "\\" + kDriverFile);
  WriteMachineValue("VtState", answer);
  return answer;
}

int ClientInfoVtState() {
  if (!IsWindows7()) return VtEnabled();
  // On Windows 7 an unsupported or unknown vendor (VtSupport 0 or -1) gives 0 without asking the
  // driver.
  return VtSupport() != 1 ? 0 : DriverVtAnswer();
}

std::map<std::string, std::string> EnvStatusParams() {
  return {
      {"source", "VantrelInstaller.exe"},
      {"hyperv_state", std::to_string(HyperVState())},
      {"vt_state", std::to_string(FirmwareVtState())},
      {"vt_support", std::to_string(VtSupport())},
      {"ept_state", std::to_string(EptState())},
      {"base_board_vendor", BaseBoardVendor()},
  };
}

}  // namespace base
