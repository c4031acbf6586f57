/*
 * Drives installer start-up through boot::WinMain, boot::Initialize and boot::Cleanup. A
 * RecordingServices double logs every module step, so the tests can check step order and exit
 * codes. They also check self-update and single-instance outcomes, plus what is left behind in the
 * log, registry, firewall store and temporary folders. The Startup fixture routes every report
 * event into events_ as a short string and points both backend variables at a dead address. On
 * teardown it drops the sink, releases all named mutexes and ends the log. Tests that call
 * Initialize and Cleanup in a loop release the mutexes themselves, so each case starts with none
 * held.
 */
#include "boot/startup.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "boot/firewall.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "global_config/global_config.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/system_stores.h"
#include "report/reporter.h"
#include "task/error_codes.h"
#include "testbed/client/testbed.h"
#include "testbed/fixtures/content_answers.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/locked_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using support::ReadFile;
using support::TempPrefix;

// Records the module steps in the order start-up calls them.
class RecordingServices : public boot::StartupServices {
 public:
  // Every overridden step appends its name here, and StartIpc also appends the client type it was
  // given.
  std::vector<std::string> calls;
  // Canned answer for SelfUpdate while real_update is false: the needed flag handed back and the
  // result returned.
  bool update_needed = false;
  boot::SelfUpdateResult update = boot::SelfUpdateResult::NotNeeded;
  bool real_update = false;  // the installer's own self-update instead of the two above
  // The run mode RunDriver received; left empty when the driver never ran.
  std::optional<boot::RunMode> ran;
  // The firewall rule's program as seen from inside the driver, which shows the rule exists during
  // the run.
  std::optional<std::string> firewall_during_run;

  void StartAnalytics() override { calls.push_back("StartAnalytics"); }
  void StopAnalytics() override { calls.push_back("StopAnalytics"); }
  boot::SelfUpdateResult SelfUpdate(bool& needed) override {
    calls.push_back("SelfUpdate");
    if (real_update) return StartupServices::SelfUpdate(needed);
    needed = update_needed;
    return update;
  }
  void InstallCrashHandler() override { calls.push_back("InstallCrashHandler"); }
  // Returning false makes start-up log the CoInitializeEx failure, which the first test looks for,
  // yet the run still goes on to RunDriver.
  bool InitializeCom() override {
    calls.push_back("InitializeCom");
    return false;
  }
  void UninitializeCom() override { calls.push_back("UninitializeCom"); }
  void StartIpc(int client_type) override { calls.push_back("StartIpc " + std::to_string(client_type)); }
  void StopIpc() override { calls.push_back("StopIpc"); }
  void ShowAnotherInstallerRunning(const config::GlobalConfig&) override { calls.push_back("ShowAnotherInstallerRunning"); }
  void ReportError(const config::GlobalConfig&) override { calls.push_back("ReportError"); }
  // Start-up stores this id in the current user's registry as svid, which the first test reads
  // back.
  std::string DeviceId() override { return "device-9"; }
  void StartVirtualizationProbe() override { calls.push_back("StartVirtualizationProbe"); }
  bool RunDriver(const boot::RunMode& mode, config::GlobalConfig& config) override {
    calls.push_back("RunDriver");
    ran = mode;
    firewall_during_run = platform::FirewallFindRule(boot::kFirewallRuleName);
    // Leaves error code 3 in the config, which WinMain must return as its exit code.
    config.error_code = 3;
    return true;
  }
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // installer_update events keep their step and result, and every other event keeps only its
    // error code or '-' when it has none. A refused start, for example, becomes "bx_error 101".
    // The sink appends under mutex_.
    vantrel_report::Reporter::Instance().SetSink(
        [this](const std::string& code, const vantrel_report::Params& p) {
          std::lock_guard lock(mutex_);
          if (code == "installer_update") {
            events_.push_back(code + " " + p.at("update_step") + " " + p.at("result"));
          } else {
            events_.push_back(code + " " + (p.count("error_code") ? p.at("error_code") : "-"));
          }
        });
  }
  void TearDown() override {
    // An empty sink detaches the lambda, which captures this fixture.
    vantrel_report::Reporter::Instance().SetSink({});
    platform::ReleaseAllNamedMutexes();
    base::LogEnd();
  }
  std::string LogText() const {
    // The log sits under the temporary root, whose Windows-style path is mapped to a host path
    // before reading.
    return ReadFile(*platform::ToHostPath(base::TemporaryRoot() + "\\vantrel_install.log"));
  }

  // Members are destroyed in reverse order, so the prefix outlives the environment overrides
  // declared after it.
  TempPrefix prefix_;
  // Whatever reaches the real self-update stays on this machine.
  support::ScopedEnv backend_url_{"VANTREL_BACKEND_URL", support::DeadUrl()};
  support::ScopedEnv test_backend_url_{"VANTREL_TEST_BACKEND_URL", support::DeadUrl()};
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A full silent start with action 1. WinMain must return the driver's error code and call the
// steps in a fixed order, tearing them down in reverse. It must also clear stale resources, log
// the command line and the COM failure, keep the firewall rule only during the run and store the
// device id.
TEST_F(Startup, WinMainRunsTheStepsInOrderAndExitsWithTheErrorCode) {
  RecordingServices services;
  config::GlobalConfig config;
  // A stale file two levels below install-resources; the check on its grandparent shows the whole
  // folder is removed, not only the file.
  const auto leftover = *platform::ToHostPath(base::TemporaryRoot() + "\\install-resources\\a\\b.bin");
  std::filesystem::create_directories(leftover.parent_path());
  std::ofstream(leftover) << "stale";

  const int code = boot::WinMain(services, config, {"VantrelInstaller.exe", "--mode=2", "--install-action=1"});
  EXPECT_EQ(code, 3);
  // Teardown mirrors setup: IPC stops before COM is uninitialized, and analytics stops last.
  EXPECT_EQ(services.calls, (std::vector<std::string>{
                                "StartAnalytics", "SelfUpdate", "InstallCrashHandler", "InitializeCom",
                                "StartIpc 10011", "StartVirtualizationProbe", "RunDriver", "StopIpc",
                                "UninitializeCom", "StopAnalytics"}));
  ASSERT_TRUE(services.ran);
  // Mode 2 without reinstall picks the silent driver, matching the run-mode table.
  EXPECT_EQ(services.ran->driver, boot::DriverKind::InstallSilent);
  EXPECT_FALSE(std::filesystem::exists(leftover.parent_path().parent_path()));
  EXPECT_TRUE(events_.empty());  // no update was needed

  const std::string log = LogText();
  EXPECT_NE(log.find("][Initialize]: [cmd]: VantrelInstaller.exe --mode=2 --install-action=1\n"), std::string::npos);
  EXPECT_NE(log.find("][Initialize]: fatal: CoInitializeEx fail\n"), std::string::npos);
  // The rule lives while the installer runs and goes with Cleanup.
  EXPECT_EQ(services.firewall_during_run, boot::ExecutablePath());
  EXPECT_FALSE(platform::FirewallFindRule(boot::kFirewallRuleName));
  // The value from DeviceId lands under svid in the current user's hive.
  EXPECT_EQ(base::RegReadText(platform::Hive::CurrentUser, "SOFTWARE\\Morlune\\Vantrel\\Env", "svid", ""), "device-9");
}

// Runs once with the link removable and once with its parent locked. In both runs the target's
// contents survive, and in the locked run the link simply stays.
TEST_F(Startup, AStartUpLinkInPlaceOfTheResourcesFolderIsRemovedAsALinkOnly) {
  const auto folder = *platform::ToHostPath(base::TemporaryRoot() + "\\install-resources");
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable ? "link removable" : "link in a locked folder");
    support::TempFolder outside("resources-outside");
    ASSERT_TRUE(support::WriteFile(outside.path() / "keep" / "file.txt", "keep"));
    fs::create_directories(folder.parent_path());
    // install-resources becomes a link to a folder outside the temporary root.
    fs::create_directory_symlink(outside.path(), folder);
    {
      std::optional<support::LockedFolder> locked;
      if (!removable) {
        locked.emplace(folder.parent_path());
        // GTEST_SKIP returns from the whole test, so no later iteration runs on a file system that
        // ignores the lock.
        if (!locked->locked()) GTEST_SKIP() << "the folder cannot be locked on this file system";
      }
      boot::RemoveInstallResources();
      // The link remains only when its parent folder could not be changed.
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(folder)), !removable);
    }
    EXPECT_EQ(ReadFile(outside.path() / "keep" / "file.txt"), "keep");
    // Removes any link left behind so the next iteration can create it again; after the removable
    // case it is already gone and this does nothing.
    fs::remove(folder);
  }
}

// Each of the three folders the prefix needs is locked in turn. WinMain must return
// kExitPrefixNotWritable before calling any service step, and print one line naming the folder and
// the system's reason.
TEST_F(Startup, APrefixThatCannotBeWrittenIsRefusedBeforeAnythingStarts) {
  for (const fs::path& locked_folder : {prefix_.root(), prefix_.root() / "drives" / "c", prefix_.root() / "system"}) {
    SCOPED_TRACE(locked_folder.string());
    support::LockedFolder locked(locked_folder);
    if (!locked.locked()) GTEST_SKIP() << "the folder cannot be locked on this file system";
    RecordingServices services;
    config::GlobalConfig config;
    testing::internal::CaptureStderr();
    const int code = boot::WinMain(services, config, {"VantrelInstaller.exe", "--mode=2"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, boot::kExitPrefixNotWritable);
    EXPECT_TRUE(services.calls.empty()) << services.calls.front();
    // The expected reason follows the effective user: EPERM for root, EACCES for anyone else.
    const std::string reason = std::strerror(::geteuid() == 0 ? EPERM : EACCES);
    EXPECT_EQ(err, "vantrel-installer: the machine prefix cannot be written: " + locked_folder.string() + ": " +
                       reason + "\n");
  }
  // Once writable again, the run goes ahead and leaves no probe behind.
  RecordingServices services;
  config::GlobalConfig config;
  // With the lock gone the run reaches RunDriver, whose error code 3 becomes the exit code.
  EXPECT_EQ(boot::WinMain(services, config, {"VantrelInstaller.exe", "--mode=2"}), 3);
  EXPECT_FALSE(fs::exists(prefix_.root() / ".vantrel-write-check"));
}

// The write check makes a file of its own name in each folder: a link planted under that
// name is neither written through nor a reason to refuse the prefix.
TEST_F(Startup, TheWriteCheckNeverWritesThroughALinkUnderItsName) {
  // The link will point at a file outside the prefix holding known text.
  support::TempFolder outside("write-check-outside");
  const fs::path target = outside.path() / "precious.txt";
  ASSERT_TRUE(support::WriteFile(target, "precious"));
  const fs::path probe = prefix_.root() / ".vantrel-write-check";
  fs::create_directories(prefix_.root());
  fs::create_symlink(target, probe);
  // nullopt means no problem was found: the link does not make the check refuse the prefix.
  EXPECT_EQ(boot::PrefixWriteProblem(), std::nullopt);
  EXPECT_EQ(ReadFile(target), "precious");
  // symlink_status looks at the link itself, so this shows the link was removed rather than
  // followed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(probe)));
}

// kExitPrefixNotWritable must differ from every task error code, so the exit status alone tells a
// refused prefix from any run result.
TEST(ExitCodes, ThePrefixRefusalIsNoCodeOfTheRunResult) {
  for (const int code : {task::kErrorNone, task::kErrorRequest, task::kErrorDownload, task::kErrorSetup,
                         task::kErrorRegistry, task::kErrorResponse, task::kErrorMd5, task::kErrorUnzipTool,
                         task::kErrorFileLanding, task::kErrorAnotherInstaller, task::kErrorCancelled,
                         task::kErrorTaskTimeout, task::kErrorSerialize, task::kErrorStageFailed}) {
    EXPECT_NE(boot::kExitPrefixNotWritable, code);
  }
}

// Each case sets the canned SelfUpdate answer. A started update stops the run and reports step 0
// and step 1, both with result 1. A failed update reports step 1 with result 0 and the run goes
// on. --disable-self-update=1 skips the call and all events, even though the canned result would
// be Started.
TEST_F(Startup, SelfUpdateOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> extra_args;
    bool needed;
    boot::SelfUpdateResult result;
    bool goes_on;
    std::vector<std::string> events;
  } cases[] = {
      {"not needed", {}, false, boot::SelfUpdateResult::NotNeeded, true, {}},
      {"started", {}, true, boot::SelfUpdateResult::Started, false,
       {"installer_update 0 1", "installer_update 1 1"}},
      {"failed", {}, true, boot::SelfUpdateResult::Failed, true, {"installer_update 0 1", "installer_update 1 0"}},
      {"disabled", {"--disable-self-update=1"}, true, boot::SelfUpdateResult::Started, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // events_ belongs to the fixture and lives across iterations, so each case clears it.
    events_.clear();
    RecordingServices services;
    services.update_needed = c.needed;
    services.update = c.result;
    config::GlobalConfig config;
    std::vector<std::string> args{"VantrelInstaller.exe", "--install-action=1"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    EXPECT_EQ(boot::Initialize(services, config, args), c.goes_on);
    // Cleanup, then releasing the mutexes, lets the next case take the single-instance mutex
    // again.
    boot::Cleanup(services);
    platform::ReleaseAllNamedMutexes();
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "SelfUpdate"), c.extra_args.empty() ? 1 : 0);
  }
  // The log is shared by all cases; the started case must have left the self-update exit message
  // in it.
  EXPECT_NE(LogText().find("][Initialize]: self update, exit...\n"), std::string::npos);
}

// The real check, download and start against the testbed: a checked newer installer ends
// this run; a tampered one is a failed update and the run goes on.
TEST_F(Startup, SelfUpdateAgainstTheBackend) {
  // A local testbed serves both backend URLs, so the real self-update downloads from it.
  support::TempFolder served("vantrel-served");
  std::string error;
  const auto backend = testbed::Testbed::Start(served.path(), &error);
  ASSERT_TRUE(backend) << error;
  support::ScopedEnv production("VANTREL_BACKEND_URL", backend->Url(""));
  support::ScopedEnv test("VANTREL_TEST_BACKEND_URL", backend->Url(""));
  const std::string newer = testbed::NewerInstallerScript();
  ASSERT_TRUE(backend->PutFile("/files/newer.exe", newer));
  const fs::path record = served.path() / "relaunch.txt";
  // The launched build is expected to record its command line in this file, one line per start, as
  // the checks at the end read it.
  support::ScopedEnv record_env("VANTREL_RELAUNCH_RECORD", record.string());

  struct Case {
    const char* name;
    std::string sha256;
    bool goes_on;
    std::vector<std::string> events;
  } cases[] = {
      {"checked build starts", testbed::Sha256Hex(newer), false, {"installer_update 0 1", "installer_update 1 1"}},
      {"tampered build is refused", testbed::Sha256Hex("another build"), true,
       {"installer_update 0 1", "installer_update 1 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    // The policy answer points at the served file with the given SHA-256, and only the first
    // case's hash matches the bytes served.
    ASSERT_TRUE(backend->SetAnswer("/pc_zon/pczon_get_downloader_policy",
                                   {{"body", testbed::PolicyAnswer(1, backend->Url("/files/newer.exe"), c.sha256)}}));
    RecordingServices services;
    services.real_update = true;
    config::GlobalConfig config;
    EXPECT_EQ(boot::Initialize(services, config, {"VantrelInstaller.exe", "--mode=2"}), c.goes_on);
    boot::Cleanup(services);
    platform::ReleaseAllNamedMutexes();
    std::vector<std::string> updates;
    for (const auto& event : events_) {
      if (event.rfind("installer_update", 0) == 0) updates.push_back(event);
    }
    EXPECT_EQ(updates, c.events);
  }
  // The relaunched build runs on its own, so this polls up to 500 times at 20 ms, about 10
  // seconds, for the record to appear.
  for (int i = 0; i < 500 && ReadFile(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string started = ReadFile(record);
  // The relaunch passes --disable-self-update 1, so the new build does not update itself again.
  EXPECT_NE(started.find("|--disable-self-update|1\n"), std::string::npos) << started;
  EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1);  // only the checked build ran
}

// Each case pre-creates the mutex another installer would hold. Window mode shows the box and
// silent mode does not. A download-only run (action 1) clashes only with its own channel, here 9
// from --force-channel. Every refusal leaves error code 101 and reports one error.
TEST_F(Startup, SecondInstallerIsRefused) {
  struct Case {
    const char* name;
    std::string held;
    std::vector<std::string> args;
    bool refused, box;
  } cases[] = {
      {"window mode shows the box", "Global\\VantrelInstaller.exe", {}, true, true},
      {"silent mode shows none", "Global\\VantrelInstaller.exe", {"--mode=2"}, true, false},
      {"download-only of another channel runs", "Global\\VantrelInstaller.exe-8", {"--install-action=1", "--force-channel=9"},
       false, false},
      {"download-only of the same channel", "Global\\VantrelInstaller.exe-9",
       {"--install-action=1", "--force-channel=9"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test holds the mutex itself, so Initialize finds it taken.
    ASSERT_EQ(platform::CreateNamedMutex(c.held), platform::MutexResult::Created);
    RecordingServices services;
    config::GlobalConfig config;
    std::vector<std::string> args{"VantrelInstaller.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(boot::Initialize(services, config, args), !c.refused);
    boot::Cleanup(services);
    // A refused start leaves 101 in the config, and a start that goes on leaves 0.
    EXPECT_EQ(config.error_code.load(), c.refused ? 101 : 0);
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "ShowAnotherInstallerRunning"), c.box ? 1 : 0);
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "ReportError"), c.refused ? 1 : 0);
    platform::ReleaseAllNamedMutexes();
  }
}

// With the real services the refusal reaches the reporter as a single bx_error event carrying 101.
// Self-update is disabled, so no update events are mixed in.
TEST_F(Startup, RefusalReportsTheInstallErrorEvent) {
  ASSERT_EQ(platform::CreateNamedMutex("Global\\VantrelInstaller.exe"), platform::MutexResult::Created);
  boot::StartupServices services;  // the real error event
  config::GlobalConfig config;
  EXPECT_FALSE(boot::Initialize(services, config, {"VantrelInstaller.exe", "--mode=2", "--disable-self-update=1"}));
  boot::Cleanup(services);
  EXPECT_EQ(events_, std::vector<std::string>{"bx_error 101"});
}

// EnsureFirewallRule creates a missing rule, repoints one naming another program, enables a
// disabled one, and leaves an unreadable store untouched. RemoveFirewallRule does no harm when the
// rule is already gone.
TEST_F(Startup, FirewallRuleIsMadeRepointedAndEnabled) {
  const std::string program = "C:\\x\\VantrelInstaller.exe";
  boot::EnsureFirewallRule("Rule", program);
  EXPECT_EQ(platform::FirewallFindRule("Rule"), program);
  ASSERT_TRUE(platform::FirewallAddRule("Rule", "C:\\other.exe"));
  boot::EnsureFirewallRule("Rule", program);
  EXPECT_EQ(platform::FirewallFindRule("Rule"), program);
  auto rules = platform::FirewallRules();
  ASSERT_TRUE(rules);
  // Repointing replaces the rule instead of adding a second one.
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_TRUE(rules->front().enabled);

  // A disabled rule is enabled again.
  std::ofstream(prefix_.root() / "system" / "firewall.json", std::ios::trunc)
      << R"({"Rule":{"application":"C:\\x\\VantrelInstaller.exe","enabled":false}})";
  // The store was just overwritten with the rule disabled; this call must set enabled back to
  // true.
  boot::EnsureFirewallRule("Rule", program);
  rules = platform::FirewallRules();
  ASSERT_TRUE(rules);
  EXPECT_TRUE(rules->front().enabled);

  boot::RemoveFirewallRule("Rule");
  EXPECT_FALSE(platform::FirewallFindRule("Rule"));
  boot::RemoveFirewallRule("Rule");  // nothing left to remove: no harm

  // A damaged store is left as it is.
  std::ofstream(prefix_.root() / "system" / "firewall.json", std::ios::trunc) << "{broken";
  boot::EnsureFirewallRule("Rule", program);
  // The broken text is unchanged, so the call neither rewrote nor replaced the store.
  EXPECT_EQ(ReadFile(prefix_.root() / "system" / "firewall.json"), "{broken");
}

}  // namespace
