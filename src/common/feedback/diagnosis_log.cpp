/*
 * Gathers machine facts, product versions, processor and memory figures for each program and the
 * system processor usage. These are formatted into the text of diagnosis.log, which is written
 * atomically into the staging folder. ProcessCpuMeter keeps the last sample of each pid across
 * calls, so a later run measures over the time since the previous one. Only a pid seen for the
 * first time pays the pause between samples. SystemCpuUsageNow keeps one static previous reading
 * under its own mutex, and SystemCpuUsage replaces that reading on each successful call.
 */
#include "common/feedback/diagnosis_log.h"

#include <thread>

#include <fmt/format.h>

#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "platform/atomic_file.h"
#include "platform/process.h"

namespace feedback {

namespace {

constexpr std::chrono::milliseconds kSamplePause{250};
constexpr int kMaxSamples = 3;

// The product's own programs: one line each, with the usage of the first one running
// and the memory of all of them.
constexpr const char* kProductPrograms[] = {"KivoHeadless.exe", "Vantrel.exe", "VantrelStore.exe"};
// Shared host programs: one line for each one started from the product.
constexpr const char* kHostPrograms[] = {"ZelchaAppEx.exe", "ZelchaAppHost.exe"};

// A process whose figure cannot be read counts as 0 bytes.
std::uint64_t PrivateBytes(pid_t pid) { return platform::ProcessPrivateBytes(pid).value_or(0); }

std::uint32_t SystemCpuUsageNow() {
  static std::mutex lock;
  static platform::SystemTimes previous;  // zero: the first call measures since boot
  std::lock_guard guard(lock);
  // Because previous starts at zero, the first result is the average since boot.
  return SystemCpuUsage(platform::ReadSystemTimes(), previous);
}

}  // namespace

ProcessCpuMeter& ProcessCpuMeter::Get() {
  static ProcessCpuMeter meter;
  return meter;
}

std::optional<ProcessCpuMeter::Sample> ProcessCpuMeter::Take(pid_t pid) const {
  const auto cpu = platform::ProcessCpuTime(pid);
  if (!cpu) return std::nullopt;
  return Sample{*cpu, std::chrono::steady_clock::now()};
}

int ProcessCpuMeter::Measure(pid_t pid) {
  std::optional<Sample> first;
  {
    std::lock_guard lock(mutex_);
    // The lookup and the store lock separately, so the sampling and the 250 ms sleep run without
    // holding the mutex.
    if (auto it = previous_.find(pid); it != previous_.end()) first = it->second;
  }
  std::optional<Sample> second;
  int samples = 0;
  // Tracing a new pid: the first Take succeeds (samples 1), the sleep follows, then the second
  // Take succeeds (samples 2). If the first sample only succeeds on the third try, no samples are
  // left, no second is taken and the result is -1.
  if (!first) {
    while (!first && samples < kMaxSamples) {
      first = Take(pid);
      ++samples;
    }
    if (first && samples < kMaxSamples) std::this_thread::sleep_for(kSamplePause);
  }
  while (first && !second && samples < kMaxSamples) {
    second = Take(pid);
    ++samples;
  }
  if (!first || !second) return -1;
  {
    std::lock_guard lock(mutex_);
    // The second sample becomes the starting point of this pid's next measurement.
    previous_[pid] = *second;
  }
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(second->at - first->at);
  // Zero or negative elapsed time gives 0 instead of dividing by zero.
  if (wall.count() <= 0) return 0;
  // For example, 0.5 s of processor time over 0.25 s on 4 processors gives 0.5 / (0.25 × 4) = 0.5,
  // that is 50.
  const double share = static_cast<double>((second->cpu - first->cpu).count()) /
                       (static_cast<double>(wall.count()) * platform::ProcessorCount());
  return static_cast<int>(share * 100.0);
}

std::uint32_t SystemCpuUsage(const std::optional<platform::SystemTimes>& now, platform::SystemTimes& previous) {
  if (!now) return static_cast<std::uint32_t>(-1);
  const auto idle = now->idle - previous.idle;
  const auto total = (now->kernel - previous.kernel) + (now->user - previous.user);
  // previous is updated even when the total is zero, so the next call measures from now.
  previous = *now;
  if (total.count() == 0) return 100;
  const double busy = 100.0 * (1.0 - static_cast<double>(idle.count()) / static_cast<double>(total.count()));
  // For example, an idle change of 30 against a kernel+user change of 120 gives 100 × (1 − 0.25) =
  // 75. A negative result is clamped to 0.
  return busy <= 0 ? 0u : static_cast<std::uint32_t>(busy);
}

std::string FormatDiagnosisLog(const DiagnosisLogFacts& facts) {
  std::string text;
  const auto line = [&](std::string_view content) {
    text.append(content);
    text.push_back('\n');
  };
  line("CPU: " + facts.processor);
  line("windows version: " + facts.windows_version);
  line("GPU: ");
  for (const std::string& adapter : facts.adapters) line(adapter);
  line("MainVersion: " + facts.main_version);
  line("VantrelVersion: " + facts.vantrel_version);
  line("ImageVersion: " + facts.image_version);
  line("KivoVersion: " + facts.kivo_version);
  line("GUID: " + facts.guid);
  line(fmt::format("ChannelId: {}", facts.channel_id));
  line("env detect desc: ");
  for (const auto& [label, value] : facts.environment) line(label + ": " + value);
  for (const ProcessFigures& process : facts.processes) {
    line(fmt::format("{} cpu:{} private memory:{}", process.name, process.cpu, process.private_memory));
  }
  line(fmt::format("system cpu usage:{}", facts.system_cpu));
  return text;
}

DiagnosisLogFacts GatherDiagnosisLogFacts() {
  const auto machine = CurrentMachineFacts();
  const base::ProductSettings& settings = base::ProductSettings::Get();
  DiagnosisLogFacts facts;
  facts.processor = machine->ProcessorName();
  facts.windows_version = machine->WindowsVersionText();
  facts.adapters = DistinctSorted(machine->DisplayAdapterNames());
  facts.main_version = base::ReadMainVersion();
  facts.vantrel_version = settings.RegisteredVersion(1);
  facts.image_version = settings.RegisteredVersion(3);
  facts.kivo_version = settings.RegisteredVersion(2);
  facts.guid = machine->DeviceId();
  facts.channel_id = base::ReadChannelId();
  facts.environment = machine->EnvironmentDescription();

  ProcessCpuMeter& meter = ProcessCpuMeter::Get();
  for (const char* name : kProductPrograms) {
    const std::vector<pid_t> pids = platform::FindProcessesByName(name);
    ProcessFigures figures{name, -1, 0};
    // Usage is measured for the first pid found only, while memory is summed over all of them. A
    // program that is not running still gets a line, with -1 and 0.
    if (!pids.empty()) figures.cpu = meter.Measure(pids.front());
    for (pid_t pid : pids) figures.private_memory += PrivateBytes(pid);
    facts.processes.push_back(std::move(figures));
  }
  for (const char* name : kHostPrograms) {
    for (pid_t pid : platform::FindProcessesByName(name)) {
      // Host processes whose image path lacks "Vantrel" get no line, and when none qualify no line
      // is written for that program at all.
      if (platform::ProcessImagePath(pid).find("Vantrel") == std::string::npos) continue;
      facts.processes.push_back({name, meter.Measure(pid), PrivateBytes(pid)});
    }
  }
  facts.system_cpu = SystemCpuUsageNow();
  return facts;
}

bool WriteDiagnosisLog(const std::filesystem::path& staging) {
  // WriteFileAtomically reports success as 0.
  return platform::WriteFileAtomically(staging / "diagnosis.log", FormatDiagnosisLog(GatherDiagnosisLogFacts())) == 0;
}

}  // namespace feedback
