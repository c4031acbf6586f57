// The silent driver and its wrapper base, running real Install tasks on real threads.

#include <chrono>
#include <ostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "impl/install.h"
#include "tests/impl/task_test_support.h"
#include "tool/local_oem_table.h"
#include "wrapper/install_silent.h"

namespace {

using namespace task_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Counts how often the driver calls each completion step. The counters are atomic because the task
// runs on its own thread while the test thread reads them.
class RecordingCompletion : public wrapper::CompletionSteps {
 public:
  void LaunchMarket() override { ++launches; }
  void CreateShortcutsOnCompletion() override { ++shortcuts; }
  std::atomic<int> launches{0};
  std::atomic<int> shortcuts{0};
};

// Fixture holding the config and every scripted seam. A test that needs a different downloader or
// installer replaces the pointer before calling MakeDriver, because MakeDriver copies the pointers
// as they are at that moment.
class SilentDriverTest : public ::testing::Test {
 public:
  SilentDriverTest() {
    config.engine_type = 1;
    config.app_id = "com.example.game";
    config.sdk_product = "SomeApp";
    config.channel_id = 77;
  }

  // Wires a driver to a fresh Install task in both directions: the task notifies the driver and
  // the driver holds the task. `installed` fixes what the driver's installed check returns.
  // Without an explicit once flag, every driver made in one test shares the fixture's exit_once.
  std::shared_ptr<wrapper::InstallSilent> MakeDriver(bool installed = false,
                                                     std::shared_ptr<std::once_flag> once = nullptr) {
    auto driver = std::make_shared<wrapper::InstallSilent>(config, completion, [installed] { return installed; },
                                                           once ? once : exit_once);
    task::TaskSeams seams;
    seams.publisher = publisher;
    seams.source = source;
    seams.oem_table = oem;
    seams.downloader = downloader;
    seams.installer = installer;
    seams.registration = registration;
    auto task = std::make_shared<impl::Install>(config, seams);
    // The notify target is set before the driver gets the task, so the task is fully wired before
    // the driver can run it.
    task->SetNotifyTarget(driver);
    driver->SetTask(task);
    return driver;
  }

  // Gathers the "state" parameter of each common_action event, in recorded order, so tests can
  // compare whole sequences.
  std::vector<std::string> CommonActionStates() {
    std::vector<std::string> states;
    for (const auto& e : events.Events()) {
      if (e.code == "common_action") states.push_back(e.params.at("state"));
    }
    return states;
  }

  TempPrefix prefix;
  config::GlobalConfig config;
  EventRecorder events;
  // Shared by default across drivers of one test, standing for the once-per-process exit flag that
  // ExitTaskStopsAndWaitsOncePerProcessFlag relies on.
  std::shared_ptr<std::once_flag> exit_once = std::make_shared<std::once_flag>();
  std::shared_ptr<RecordingCompletion> completion = std::make_shared<RecordingCompletion>();
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  // The source serves two components, a store and an engine; the numbers are passed to
  // MakeComponent as given.
  std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>(
      config, MakeList({MakeComponent("store", ComponentType::kStore, 10),
                        MakeComponent("engine", ComponentType::kEngine, 20)}));
  std::shared_ptr<tool::LocalOemTable> oem = std::make_shared<tool::LocalOemTable>();
  std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>(config);
  std::shared_ptr<ScriptedInstaller> installer = std::make_shared<ScriptedInstaller>(config);
  std::shared_ptr<RecordingRegistration> registration = std::make_shared<RecordingRegistration>();
};

// One row: the install_action and pullup_type written to the config, and how many launch and
// shortcut calls the completion is expected to receive.
struct CompletionCase {
  const char* name;
  int install_action;
  int pullup_type;
  int launches;
  int shortcuts;
};

// gtest calls PrintTo to show a failing parameter by its name instead of its raw bytes.
void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class SilentCompletionTest : public SilentDriverTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(SilentCompletionTest, RunsTheTaskAndFinishes) {
  const auto& c = GetParam();
  config.install_action = c.install_action;
  config.pullup_type = c.pullup_type;
  auto driver = MakeDriver();

  driver->Run();

  EXPECT_TRUE(driver->Done());
  EXPECT_EQ(driver->Task()->State(), impl::kStateComplete);
  EXPECT_EQ(config.error_code.load(), 0);
  // A successful run reports exactly two common_action states, "start" then "complete".
  EXPECT_THAT(CommonActionStates(), ElementsAre("start", "complete"));
  EXPECT_EQ(completion->launches.load(), c.launches);
  EXPECT_EQ(completion->shortcuts.load(), c.shortcuts);
}

// Traced from the rows: install_action 1 drops the shortcuts but keeps the launch, and pullup_type
// 0 drops the launch but keeps the shortcuts. The lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Completion, SilentCompletionTest,
                         ::testing::Values(CompletionCase{"InstallAndLaunch", 0, 1, 1, 1},
                                           CompletionCase{"DownloadOnly", 1, 1, 1, 0},
                                           CompletionCase{"NoStoreStart", 0, 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SilentDriverTest, FailedInstallReportsTheErrorAndMakesNoShortcuts) {
  // This downloader is built with false, the failing script. The test expects that to end in
  // kStateError with error code "2" on the installing card.
  downloader = std::make_shared<ScriptedDownloader>(config, false);
  auto driver = MakeDriver();
  driver->Run();

  EXPECT_EQ(driver->Task()->State(), impl::kStateError);
  auto error = events.Find("bx_error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->params.at("error_code"), "2");
  EXPECT_EQ(error->params.at("page_id"), "popup_install");
  EXPECT_EQ(error->params.at("card_id"), "installing_card");
  // On failure no "complete" follows "start", and neither completion step runs.
  EXPECT_THAT(CommonActionStates(), ElementsAre("start"));
  EXPECT_EQ(completion->launches.load(), 0);
  EXPECT_EQ(completion->shortcuts.load(), 0);
}

// With the installed check returning true, the task is never started. Its state stays idle and the
// source is never asked for components, yet the store is launched once and no shortcuts are made.
TEST_F(SilentDriverTest, InstalledProductCompletesAtOnceWithoutTask) {
  auto driver = MakeDriver(/*installed=*/true);
  driver->Run();

  EXPECT_TRUE(driver->Done());
  EXPECT_EQ(driver->Task()->State(), impl::kStateIdle);
  EXPECT_EQ(source->requests.load(), 0);
  EXPECT_THAT(CommonActionStates(), ElementsAre("start", "complete"));
  EXPECT_EQ(completion->launches.load(), 1);
  EXPECT_EQ(completion->shortcuts.load(), 0);
}

// app_id and source are optional because a control request may omit them. `applies` says whether
// the driver should act on the request, given the config's app_id and sdk_product.
struct CtrlCase {
  const char* name;
  std::optional<std::string> app_id;
  std::optional<std::string> source;
  std::string config_app_id;
  std::string config_sdk;
  bool applies;
};

void PrintTo(const CtrlCase& c, std::ostream* os) { *os << c.name; }

class UserCtrlTest : public SilentDriverTest, public ::testing::WithParamInterface<CtrlCase> {};

TEST_P(UserCtrlTest, AppliesOnlyToItsOwnInstall) {
  const auto& c = GetParam();
  config.app_id = c.config_app_id;
  config.sdk_product = c.config_sdk;
  auto driver = MakeDriver();
  auto task = driver->Task();

  // Pause, resume and stop are sent in turn and each is checked before the next. The resume is
  // observed through the downloader's resume count, and only an applying stop marks the driver
  // done.
  driver->OnUserInstallCtrl({impl::InstallCtrl::kPause, c.app_id, c.source});
  EXPECT_EQ(task->Control(), c.applies ? impl::kControlPaused : impl::kControlRun);
  driver->OnUserInstallCtrl({impl::InstallCtrl::kResume, c.app_id, c.source});
  EXPECT_EQ(downloader->resumes.load(), c.applies ? 1 : 0);
  driver->OnUserInstallCtrl({impl::InstallCtrl::kStop, c.app_id, c.source});
  EXPECT_EQ(task->Control(), c.applies ? impl::kControlStopped : impl::kControlRun);
  EXPECT_EQ(driver->Done(), c.applies);
}

// An absent field matches only an empty config value ("AbsentMeansEmpty"). An absent field against
// a set value is refused ("SourceMissing", "AppMissing"), as is any differing value.
INSTANTIATE_TEST_SUITE_P(
    Requests, UserCtrlTest,
    ::testing::Values(CtrlCase{"BothMatch", "com.a", "AppA", "com.a", "AppA", true},
                      CtrlCase{"AbsentMeansEmpty", std::nullopt, std::nullopt, "", "", true},
                      CtrlCase{"OtherApp", "com.b", "AppA", "com.a", "AppA", false},
                      CtrlCase{"OtherSource", "com.a", "AppB", "com.a", "AppA", false},
                      CtrlCase{"SourceMissing", "com.a", std::nullopt, "com.a", "AppA", false},
                      CtrlCase{"AppMissing", std::nullopt, "AppA", "com.a", "AppA", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SilentDriverTest, UnknownControlCodeAndMissingTaskChangeNothing) {
  auto driver = MakeDriver();
  // Code 7 is not a known control code, so the request is ignored even though app and source
  // match.
  driver->OnUserInstallCtrl({7, "com.example.game", "SomeApp"});
  EXPECT_EQ(driver->Task()->Control(), impl::kControlRun);
  EXPECT_FALSE(driver->Done());

  // A driver that never got a task ignores a stop and does not become done.
  wrapper::InstallSilent empty(config, completion, [] { return false; }, exit_once);
  empty.OnUserInstallCtrl({impl::InstallCtrl::kStop, "com.example.game", "SomeApp"});
  EXPECT_FALSE(empty.Done());
}

TEST_F(SilentDriverTest, ExitTaskStopsAndWaitsOncePerProcessFlag) {
  auto first = MakeDriver();
  // first and second share exit_once, so only the first of the three ExitTask calls acts. That
  // gives one downloader stop: first is stopped and second still runs.
  auto second = MakeDriver();  // same flag
  first->ExitTask();
  first->ExitTask();
  second->ExitTask();
  EXPECT_EQ(downloader->stops.load(), 1);
  EXPECT_EQ(first->Task()->Control(), impl::kControlStopped);
  EXPECT_EQ(second->Task()->Control(), impl::kControlRun);
}

// A stop that arrives before Run keeps Run from starting the task: the source is never asked and
// no shortcuts are made.
TEST_F(SilentDriverTest, StopBeforeRunStartsNoTask) {
  auto driver = MakeDriver();
  driver->OnUserInstallCtrl({impl::InstallCtrl::kStop, "com.example.game", "SomeApp"});
  driver->Run();
  EXPECT_EQ(driver->Task()->State(), impl::kStateIdle);
  EXPECT_EQ(source->requests.load(), 0);
  EXPECT_EQ(completion->shortcuts.load(), 0);
}

TEST_F(SilentDriverTest, StopDuringDownloadEndsWithCancel) {
  // With block set, the downloader waits inside the download. The peer thread waits on `entered`
  // so that its stop lands mid-download.
  downloader = std::make_shared<ScriptedDownloader>(config, true, /*block=*/true);
  auto driver = MakeDriver();
  std::thread peer([&] {
    downloader->entered.Wait();
    driver->OnUserInstallCtrl({impl::InstallCtrl::kStop, "com.example.game", "SomeApp"});
  });
  driver->Run();
  peer.join();

  EXPECT_EQ(driver->Task()->State(), impl::kStateCancel);
  // The cancel leaves kErrorCancelled in the shared config, and the last state the publisher saw
  // is "removed".
  EXPECT_EQ(config.error_code.load(), task::kErrorCancelled);
  EXPECT_EQ(publisher->States().back(), "removed");
}

// A setup that never exits: the wait gives up after 3 s (real time, it is a time-out the
// peers rely on), the task thread is left to finish on its own.
struct HangCase {
  // code_at_stop is the error code set just before the stop. code_after is the code expected once
  // ExitTask gave up. error_event says whether a bx_error event is expected.
  const char* name;
  int code_at_stop;
  int code_after;
  bool error_event;
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class HungSetupTest : public SilentDriverTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HungSetupTest, ExitTaskGivesUpAfterItsWait) {
  const auto& c = GetParam();
  // With hang set, the installer stays inside until `release` is opened, so the task cannot finish
  // while Run waits.
  installer = std::make_shared<ScriptedInstaller>(config, true, /*hang=*/true);
  LogCapture log(prefix.root() / "log");
  auto driver = MakeDriver();
  auto task = driver->Task();
  std::thread peer([&] {
    installer->entered.Wait();
    // Set before the stop so the driver sees it. Per the rows, a zero code is turned into 103
    // along with a bx_error event, while a non-zero code is kept and no event is sent.
    config.error_code = c.code_at_stop;
    driver->OnUserInstallCtrl({impl::InstallCtrl::kStop, "com.example.game", "SomeApp"});
  });
  driver->Run();
  peer.join();

  EXPECT_EQ(config.error_code.load(), c.code_after);
  EXPECT_EQ(events.Find("bx_error").has_value(), c.error_event);
  if (c.error_event) {
    EXPECT_EQ(events.Find("bx_error")->params.at("error_code"), "103");
  }
  // Run has returned while the task is still in progress, because the wait gave up.
  EXPECT_FALSE(impl::IsTerminalState(task->State()));
  EXPECT_EQ(completion->shortcuts.load(), 0);

  // The driver goes away first; the abandoned thread still ends cleanly on its own task.
  driver.reset();
  // Opening `release` lets the hung installer return, so the task can reach a terminal state.
  installer->release.Open();
  EXPECT_TRUE(task->WaitForTerminalState(std::chrono::seconds(30)));
  // The thread lets go of its share of the task as it ends.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The thread may drop its reference only after the state turns terminal, so the test polls with
  // a 30 s bound. A use_count of 1 means only the test's copy is left.
  while (task.use_count() > 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(task.use_count(), 1) << "the task thread still holds the task";
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("[user-ctrl] stop"));
  // The exit line carries the code as set at the stop, not the code after the time-out, and a
  // success exit is never logged.
  EXPECT_THAT(text, HasSubstr("install_task exit, error_code: " + std::to_string(c.code_at_stop)));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("install_task exit, success")));
}

INSTANTIATE_TEST_SUITE_P(Hang, HungSetupTest,
                         ::testing::Values(HangCase{"NoCodeBecomesTimeout", 0, 103, true},
                                           HangCase{"EarlierCodeIsKept", 9, 9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
