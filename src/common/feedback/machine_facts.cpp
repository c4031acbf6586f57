#include "common/feedback/machine_facts.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/base/log.h"
#include "platform/prefix.h"

namespace feedback {

namespace {

std::mutex g_facts_lock;
std::shared_ptr<MachineFacts>& Facts() {
  static std::shared_ptr<MachineFacts> facts = std::make_shared<StandInMachineFacts>();
  return facts;
}

void LogMissing(std::string_view what) {
  base::Log("MachineFacts", "{} unknown: the report client is not wired in yet", what);
}

}  // namespace

std::string StandInMachineFacts::DeviceId() {
  LogMissing("device identifier");
  return kUnknownValue;
}

std::string StandInMachineFacts::ProcessorName() {
  LogMissing("processor name");
  return kUnknownValue;
}

std::vector<std::string> StandInMachineFacts::DisplayAdapterNames() {
  LogMissing("display adapters");
  return {kUnknownValue};
}

std::string StandInMachineFacts::WindowsVersionText() {
  const platform::WindowsVersion version = platform::LoadMachineInfo().version;
  return fmt::format("{}.{}.{}", version.major, version.minor, version.build);
}

LabeledValues StandInMachineFacts::EnvironmentDescription() {
  LogMissing("environment description");
  return {};
}

std::uint64_t StandInMachineFacts::PhysicalMemoryBytes() {
  LogMissing("physical memory");
  return 0;
}

std::shared_ptr<MachineFacts> CurrentMachineFacts() {
  std::lock_guard lock(g_facts_lock);
  return Facts();
}

void SetMachineFacts(std::shared_ptr<MachineFacts> facts) {
  std::lock_guard lock(g_facts_lock);
  Facts() = facts ? std::move(facts) : std::make_shared<StandInMachineFacts>();
}

std::vector<std::string> DistinctSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace feedback
