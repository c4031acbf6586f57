/*
 * Checks the diagnosis log: FormatDiagnosisLog turns a filled DiagnosisLogFacts into fixed text,
 * SystemCpuUsage turns a new sample of system times and the previous one into a busy percentage
 * and stores the new sample, and GatherDiagnosisLogFacts and ProcessCpuMeter read a known machine
 * and running copies of sleep named like the product's programs. The RunningPrograms fixture
 * starts those copies and kills and reaps each one in TearDown.
 */
#include "common/feedback/diagnosis_log.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "feedback_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_prefix.h"

namespace {

using namespace feedback_test;
using feedback::DiagnosisLogFacts;
using platform::SystemTimes;

// Values are printed as they are: an empty environment value still gets its line, a cpu of -1
// prints as -1, and 4294967295 is the figure SystemCpuUsage returns for an unreadable sample.
TEST(DiagnosisLogTest, TextOfTheSummary) {
  DiagnosisLogFacts facts;
  facts.processor = "Test CPU";
  facts.windows_version = "10.0.22631";
  facts.adapters = {"Alpha GPU", "Zeta GPU"};
  facts.main_version = "1.0.0.0";
  facts.vantrel_version = "5.1.2.3";
  facts.image_version = "1.0.0.0";
  facts.kivo_version = "2.0.0.1";
  facts.guid = kDeviceId;
  facts.channel_id = 2000;
  facts.environment = {{"操作系统", "Microsoft Windows 11 64位 23H2"}, {"性能配置", ""}};
  facts.processes = {{"KivoHeadless.exe", -1, 0}, {"Vantrel.exe", 12, 4096}, {"ZelchaAppEx.exe", 0, 1}};
  facts.system_cpu = 4294967295u;
  EXPECT_EQ(feedback::FormatDiagnosisLog(facts),
            "CPU: Test CPU\n"
            "windows version: 10.0.22631\n"
            "GPU: \n"
            "Alpha GPU\n"
            "Zeta GPU\n"
            "MainVersion: 1.0.0.0\n"
            "VantrelVersion: 5.1.2.3\n"
            "ImageVersion: 1.0.0.0\n"
            "KivoVersion: 2.0.0.1\n"
            "GUID: 0123456789abcdef0123456789abcdef\n"
            "ChannelId: 2000\n"
            "env detect desc: \n"
            "操作系统: Microsoft Windows 11 64位 23H2\n"
            "性能配置: \n"
            "KivoHeadless.exe cpu:-1 private memory:0\n"
            "Vantrel.exe cpu:12 private memory:4096\n"
            "ZelchaAppEx.exe cpu:0 private memory:1\n"
            "system cpu usage:4294967295\n");
}

TEST(DiagnosisLogTest, SystemProcessorUsage) {
  using std::chrono::seconds;
  // Kernel time includes idle time. For example, times(750, 150, 100) gives idle 750, kernel 900
  // and user 100: a total of 1000 with 250 busy, which is 25.
  const auto times = [](long idle, long kernel_busy, long user) {
    return SystemTimes{seconds(idle), seconds(idle + kernel_busy), seconds(user)};
  };
  SystemTimes previous;  // zero: the first figure covers the time since boot
  EXPECT_EQ(feedback::SystemCpuUsage(times(750, 150, 100), previous), 25u);
  EXPECT_EQ(previous.idle, seconds(750));
  // From the last sample, idle grows by 50, kernel by 70 and user by 30, a total of 100 with 50
  // idle, so the result is 50.
  EXPECT_EQ(feedback::SystemCpuUsage(times(800, 170, 130), previous), 50u);    // 50 idle of 100
  // A total of zero gives 100.
  EXPECT_EQ(feedback::SystemCpuUsage(times(800, 170, 130), previous), 100u);   // nothing changed
  EXPECT_EQ(feedback::SystemCpuUsage(times(830, 170, 130), previous), 0u);     // all idle
  EXPECT_EQ(feedback::SystemCpuUsage(std::nullopt, previous), 4294967295u);    // unreadable
  EXPECT_EQ(previous.idle, seconds(830)) << "an unreadable sample leaves the previous one";
  // Idle grows by 1, kernel by 2 and user by 2, a total of 4 with 3 busy, so the result is 75.
  EXPECT_EQ(feedback::SystemCpuUsage(times(831, 171, 132), previous), 75u);    // 1 idle of 4
}

class RunningPrograms : public ::testing::Test {
 protected:
  // Starts a copy of `sleep` named `name` in `folder`; stopped at the end of the test.
  pid_t Start(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path program = folder / name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    const pid_t pid = support::StartProgram(program, {"30"});
    EXPECT_GT(pid, 0);
    // Only a started pid is recorded, so TearDown never signals an invalid one.
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  void TearDown() override {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      support::WaitExit(pid);
    }
  }

  support::TempPrefix prefix_{"feedback-log"};
  KnownMachineScope machine_;
  std::vector<pid_t> pids_;
};

TEST_F(RunningPrograms, FactsOfTheMachineAndOfTheProductsPrograms) {
  // The expectations below map these values: the LocalMachine Version is main_version, the
  // CurrentUser one is vantrel_version, Image is image_version and ChannelId is channel_id.
  base::RegWriteText(base::Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel", "Version", "7.1.0.0");
  base::RegWriteText(base::Hive::CurrentUser, "SOFTWARE\\Morlune\\Vantrel", "Version", "5.1.2.3");
  base::RegWriteText(base::Hive::CurrentUser, "SOFTWARE\\Morlune\\Image", "Version", "3.3.3.3");
  base::RegWriteInteger(base::Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel", "ChannelId", 7001);
  Start(prefix_.root() / "Vantrel" / "bin", "Vantrel.exe");
  Start(prefix_.root() / "Vantrel" / "host", "ZelchaAppEx.exe");
  Start(prefix_.root() / "elsewhere", "ZelchaAppHost.exe");  // not the product's: no line

  const DiagnosisLogFacts facts = feedback::GatherDiagnosisLogFacts();
  EXPECT_EQ(facts.processor, "Test CPU @ 3.0GHz");
  EXPECT_EQ(facts.adapters, (std::vector<std::string>{"Alpha GPU", "Zeta GPU"}));
  EXPECT_EQ(facts.guid, kDeviceId);
  EXPECT_EQ(facts.channel_id, 7001);
  EXPECT_EQ(facts.main_version, "7.1.0.0");
  EXPECT_EQ(facts.vantrel_version, "5.1.2.3");
  EXPECT_EQ(facts.kivo_version, "1.0.0.0");
  EXPECT_EQ(facts.image_version, "3.3.3.3");
  EXPECT_EQ(facts.environment.size(), 2u);

  // Fixed order: KivoHeadless, Vantrel and VantrelStore each get a line whether they run or not,
  // and then the product's running hosts follow.
  ASSERT_GE(facts.processes.size(), 4u);
  EXPECT_EQ(facts.processes[0].name, "KivoHeadless.exe");
  EXPECT_EQ(facts.processes[1].name, "Vantrel.exe");
  EXPECT_GE(facts.processes[1].cpu, 0) << "a running program is measured";
  EXPECT_GT(facts.processes[1].private_memory, 0u);
  EXPECT_EQ(facts.processes[2].name, "VantrelStore.exe");
  std::vector<std::string> hosts;
  for (std::size_t i = 3; i < facts.processes.size(); ++i) hosts.push_back(facts.processes[i].name);
  EXPECT_EQ(hosts, std::vector<std::string>{"ZelchaAppEx.exe"});
  EXPECT_GE(facts.processes[3].cpu, 0);
  // A readable sample gives at most 100; the unreadable figure is far higher.
  EXPECT_LE(facts.system_cpu, 100u);
}

TEST_F(RunningPrograms, AProgramMeasuredBeforeIsMeasuredSinceThen) {
  const pid_t pid = Start(prefix_.root() / "Vantrel", "VantrelStore.exe");
  auto& meter = feedback::ProcessCpuMeter::Get();
  const auto first = std::chrono::steady_clock::now();
  // A pid the meter hasn't seen is sampled twice at least 250 ms apart before it returns.
  EXPECT_GE(meter.Measure(pid), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(250)) << "seen first: sampled twice";
  EXPECT_GE(meter.Measure(pid), 0) << "measured since the last time";
  ::kill(pid, SIGKILL);
  support::WaitExit(pid);
  // Once the process has gone, the meter returns -1.
  EXPECT_EQ(meter.Measure(pid), -1);
}

}  // namespace
