// probes_bench [runs]: times the environment probes that one installer start runs, each
// run in a fresh process (the probes compute once per process), in a temporary prefix
// whose device profile the first run writes and the later runs read. Prints the median
// and the slowest run of each step. Not a test: it asserts nothing.
//
// Steps: the device identity; the common parameters (processor, memory, power, locale,
// OpenGL result, ...); one evaluation of every getter (what each event costs); the
// background start-up probes (virtualisation recording, "env_status", graphics profile
// without an assistant program, dovra).

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/base/background_threads.h"
#include "common/base/graphic_info.h"
#include "common/base/product_settings.h"
#include "common/base/report_params.h"
#include "common/base/virtualization_state.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "report/brevox_client.h"
#include "report/dovra.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One start's probes; prints "identity common getters background" in milliseconds.
int OneStart() {
  base::ProductSettings::Get().SetProductName("Vantrel");
  const auto t0 = Clock::now();
  const std::string& id = brevox::BrevoxClient::BrevoxDeviceId();
  const auto t1 = Clock::now();
  const brevox::Params common = param::CommonParams();
  const auto t2 = Clock::now();
  std::size_t bytes = 0;
  for (const auto& [key, getter] : param::InitVolatileParams()) bytes += getter().size();
  const auto t3 = Clock::now();
  base::RecordVirtualizationState();
  bytes += base::EnvStatusParams().size();
  base::GraphicInfoDetector::Get().Initialize();
  bytes += brevox::DovraIdentifier().size();
  const auto t4 = Clock::now();
  base::StopBackgroundThreads(std::chrono::seconds(5));
  std::printf("%.3f %.3f %.3f %.3f\n", Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4));
  return id.size() == 32 && !common.empty() && bytes > 0 ? 0 : 1;
}

struct Figures {
  std::vector<double> steps[4];
  std::vector<double> total;
};

std::string Line(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return fmt::format("{:<22} median {:8.2f} ms   max {:8.2f} ms", name, values[values.size() / 2], values.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--one-start") return OneStart();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  const auto prefix = std::filesystem::temp_directory_path() / fmt::format("probes-bench-{}", getpid());
  ::setenv("VANTREL_PREFIX", prefix.c_str(), 1);
  platform::EnsurePrefix();
  const std::string self = platform::ModuleFileName().string();

  Figures figures;
  for (int i = 0; i < runs; ++i) {
    const std::string command = fmt::format("'{}' --one-start", self);
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return 1;
    double step[4] = {};
    const int read = std::fscanf(child, "%lf %lf %lf %lf", &step[0], &step[1], &step[2], &step[3]);
    if (pclose(child) != 0 || read != 4) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    double total = 0;
    for (int s = 0; s < 4; ++s) {
      figures.steps[s].push_back(step[s]);
      total += step[s];
    }
    figures.total.push_back(total);
  }
  std::error_code ec;
  std::filesystem::remove_all(prefix, ec);

  std::printf("%d starts, each in a fresh process\n", runs);
  const char* names[4] = {"device identity", "common parameters", "getters (one event)", "start-up background"};
  for (int s = 0; s < 4; ++s) std::printf("%s\n", Line(names[s], figures.steps[s]).c_str());
  std::printf("%s\n", Line("all probes", figures.total).c_str());
  return 0;
}
