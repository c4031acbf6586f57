#pragma once
// What a diagnosis and the feedback page tell about the machine: the analytics device
// identifier, the processor and display adapters, the Windows version, the environment
// description and the installed memory. The report client and the environment probes
// own these values; until they are part of the build, the stand-in below logs that each
// value is missing and answers with the probes' "cannot tell" defaults, so a diagnosis
// made meanwhile says plainly what it could not learn.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace feedback {

inline constexpr const char* kUnknownValue = "UNKNOWN";

using LabeledValues = std::vector<std::pair<std::string, std::string>>;

class MachineFacts {
 public:
  virtual ~MachineFacts() = default;
  virtual std::string DeviceId() = 0;
  virtual std::string ProcessorName() = 0;
  // The device strings of all display devices, in any order.
  virtual std::vector<std::string> DisplayAdapterNames() = 0;
  // "major.minor.build".
  virtual std::string WindowsVersionText() = 0;
  // Label and value pairs of the machine's system summary, in order.
  virtual LabeledValues EnvironmentDescription() = 0;
  virtual std::uint64_t PhysicalMemoryBytes() = 0;
};

// Stand-in until the report client and the probes are wired in: "UNKNOWN" for the device
// identifier, the processor and the display adapters, no environment description and no
// memory, each logged as missing. The Windows version comes from the prefix.
class StandInMachineFacts : public MachineFacts {
 public:
  std::string DeviceId() override;
  std::string ProcessorName() override;
  std::vector<std::string> DisplayAdapterNames() override;
  std::string WindowsVersionText() override;
  LabeledValues EnvironmentDescription() override;
  std::uint64_t PhysicalMemoryBytes() override;
};

// The process-wide source (the stand-in until one is set).
std::shared_ptr<MachineFacts> CurrentMachineFacts();
void SetMachineFacts(std::shared_ptr<MachineFacts> facts);

// Sorted, duplicates removed.
std::vector<std::string> DistinctSorted(std::vector<std::string> names);

}  // namespace feedback
