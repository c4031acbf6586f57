#pragma once
// Hardware virtualisation: whether the processor has it, whether firmware switched it
// on, whether Hyper-V is active and whether second-level address translation exists.
// The per-process values come from the processor facts once; the pure forms take them.

#include <map>
#include <string>

#include "platform/hardware.h"

namespace base {

// 1 when the hypervisor is Hyper-V ("Microsoft Hv", interface "Hv#1", more than four
// leaves) and grants the tested privilege (leaf 0x40000003 EBX bit 11), else 0.
int HyperVStateOf(const platform::ProcessorFacts& cpu);
// Intel: VMX; AMD: SVM (1 or 0); -1 for any other vendor.
int VtSupportOf(const platform::ProcessorFacts& cpu);
// 1 with Hyper-V; -1 without support; 1 when supported and switched on; else 0.
int VtEnabledOf(const platform::ProcessorFacts& cpu);

int HyperVState();
int VtSupport();
int VtEnabled();
// Not cached: second-level address translation, 1 or 0.
int EptState();
// Firmware virtualisation as the feature query reports it, 1 or 0.
int FirmwareVtState();

// Start-up recording (not on Windows 7): "HyperVState", and "VtState" unless VT support
// is unknown (REG_QWORD under the HKLM product key).
void RecordVirtualizationState(const platform::ProcessorFacts& cpu, bool windows7);
void RecordVirtualizationState();

// The "vt_state" of the client information: VT enabled; on Windows 7, 0 without VT
// support, else the kernel driver's answer.
int ClientInfoVtState();

// The kernel driver's answer on Windows 7 (asked at most once per process): 1, 0 or -1.
// Kernel driver services do not exist on this platform, so the query fails with -1, which
// is written as "VtState" as the failure path does.
int DriverVtAnswer();

// The parameters of "env_status".
std::map<std::string, std::string> EnvStatusParams();

}  // namespace base
