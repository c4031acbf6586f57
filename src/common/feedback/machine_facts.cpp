/*
 * Answers the machine questions of a diagnosis from the hardware and system probes, and keeps one
 * process-wide source of those answers that a caller may replace. The source lives in a
 * function-local shared pointer guarded by one mutex. Each reader gets its own copy of the
 * pointer, so a source that has been swapped out stays alive while anyone still uses it.
 */
#include "common/feedback/machine_facts.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/base/hardware_profile.h"
#include "common/base/system_summary.h"
#include "platform/hardware.h"
#include "platform/prefix.h"
#include "report/brevox_client.h"

namespace feedback {

namespace {

std::mutex g_facts_lock;
std::shared_ptr<MachineFacts>& Facts() {
  static std::shared_ptr<MachineFacts> facts = std::make_shared<ProbedMachineFacts>();
  return facts;
}

}  // namespace

std::string ProbedMachineFacts::DeviceId() { return brevox::BrevoxClient::BrevoxDeviceId(); }

std::string ProbedMachineFacts::ProcessorName() {
  const std::string& model = base::CpuModel();
  // An empty model reads as "UNKNOWN", so a report never carries a blank processor.
  return model.empty() ? kUnknownValue : model;
}

std::vector<std::string> ProbedMachineFacts::DisplayAdapterNames() {
  std::vector<std::string> names;
  for (const auto& adapter : platform::DisplayAdapters()) {
    if (!adapter.description.empty()) names.push_back(adapter.description);
  }
  if (names.empty()) names.push_back(kUnknownValue);
  return names;
}

std::string ProbedMachineFacts::WindowsVersionText() {
  const platform::WindowsVersion version = platform::LoadMachineInfo().version;
  return fmt::format("{}.{}.{}", version.major, version.minor, version.build);
}

LabeledValues ProbedMachineFacts::EnvironmentDescription() { return base::SystemSummary(); }

std::uint64_t ProbedMachineFacts::PhysicalMemoryBytes() {
  const platform::MemoryFacts memory = platform::Memory();
  // The installed size wins when known: 16777216 KB gives 17179869184 bytes. When it is 0, the
  // total the probe reports is used instead.
  return memory.installed_kb != 0 ? memory.installed_kb * 1024 : memory.total_bytes;
}

std::shared_ptr<MachineFacts> CurrentMachineFacts() {
  std::lock_guard lock(g_facts_lock);
  return Facts();
}

void SetMachineFacts(std::shared_ptr<MachineFacts> facts) {
  std::lock_guard lock(g_facts_lock);
  // A null source restores the probes, so the shared pointer is never left empty.
  Facts() = facts ? std::move(facts) : std::make_shared<ProbedMachineFacts>();
}

std::vector<std::string> DistinctSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace feedback
