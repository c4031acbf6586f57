#pragma once
// What a diagnosis and the feedback page tell about the machine: the analytics device
// identifier, the processor and display adapters, the Windows version, the environment
// description and the installed memory, as the report client and the environment probes
// know them.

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

// From the probes: "UNKNOWN" for a processor or display adapters that cannot be read,
// the Windows version from the prefix.
class ProbedMachineFacts : public MachineFacts {
 public:
  std::string DeviceId() override;
  std::string ProcessorName() override;
  std::vector<std::string> DisplayAdapterNames() override;
  std::string WindowsVersionText() override;
  LabeledValues EnvironmentDescription() override;
  std::uint64_t PhysicalMemoryBytes() override;
};

// The process-wide source (the probes unless one is set).
std::shared_ptr<MachineFacts> CurrentMachineFacts();
void SetMachineFacts(std::shared_ptr<MachineFacts> facts);

// Sorted, duplicates removed.
std::vector<std::string> DistinctSorted(std::vector<std::string> names);

}  // namespace feedback
