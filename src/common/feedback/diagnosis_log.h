#pragma once
// "diagnosis.log": a summary of the machine and of the product's running programs,
// written into a diagnosis package.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/feedback/machine_facts.h"
#include "platform/process_stats.h"

namespace feedback {

// One line per program: its processor usage in percent (-1: not measured) and its
// private memory in bytes.
struct ProcessFigures {
  std::string name;
  int cpu = -1;
  std::uint64_t private_memory = 0;
};

struct DiagnosisLogFacts {
  std::string processor;
  std::string windows_version;
  std::vector<std::string> adapters;  // distinct, sorted
  std::string main_version;
  std::string vantrel_version;
  std::string image_version;
  std::string kivo_version;
  std::string guid;
  std::int64_t channel_id = 0;
  LabeledValues environment;
  std::vector<ProcessFigures> processes;
  std::uint32_t system_cpu = 0;
};

// The text of the file, every line ended by a line feed.
std::string FormatDiagnosisLog(const DiagnosisLogFacts& facts);

// Everything above, as the machine and the product are now. Takes at least 250 ms for
// each program seen for the first time.
DiagnosisLogFacts GatherDiagnosisLogFacts();

// Writes "diagnosis.log" into the staging folder. False when it cannot be written.
bool WriteDiagnosisLog(const std::filesystem::path& staging);

// Processor usage of processes, each measured over the time since its previous
// measurement in this process; one seen for the first time is sampled, then sampled
// again after 250 ms (at most three samples). Usage is the share of all processors.
class ProcessCpuMeter {
 public:
  static ProcessCpuMeter& Get();
  // -1 when no two samples could be taken.
  int Measure(pid_t pid);

 private:
  struct Sample {
    std::chrono::nanoseconds cpu{0};
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Sample> Take(pid_t pid) const;

  std::mutex mutex_;
  std::map<pid_t, Sample> previous_;
};

// 100 x (1 - idle change / (kernel + user) change) since `previous`, truncated; 100 when
// the total did not change; 4294967295 (-1 as an unsigned 32-bit number) when the times
// cannot be read. `previous` becomes `now` when it could be read.
std::uint32_t SystemCpuUsage(const std::optional<platform::SystemTimes>& now, platform::SystemTimes& previous);

}  // namespace feedback
