// The Reinstall task: repair through the switch to normal mode, no user control.

#include <ostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "impl/reinstall.h"
#include "tests/impl/task_test_support.h"

namespace {

using namespace task_test;
using ::testing::ElementsAre;
using platform::Hive;

// Builds a Reinstall whose publisher, registration and driver all record, so each test can read
// what the task reported.
class ReinstallTaskTest : public ::testing::Test {
 protected:
  // Reads the publisher and registration members at call time, so a test may replace either before
  // calling this.
  std::shared_ptr<impl::Reinstall> MakeReinstall() {
    task::TaskSeams seams;
    seams.publisher = publisher;
    seams.registration = registration;
    auto task = std::make_shared<impl::Reinstall>(config, seams);
    task->SetNotifyTarget(driver);
    return task;
  }

  TempPrefix prefix;
  config::GlobalConfig config;
  EventRecorder events;
  std::shared_ptr<NoticeRecorder> driver = std::make_shared<NoticeRecorder>();
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<RecordingRegistration> registration = std::make_shared<RecordingRegistration>();
};

TEST_F(ReinstallTaskTest, SwitchesToNormalModeAndCompletes) {
  // The task passes this configured version to the switch, as the journal entry shows.
  config.vantrel_main_version = "5.1.0.9";
  auto task = MakeReinstall();
  EXPECT_EQ(task->Run(), 0);

  // A successful repair sends these notice codes in this order.
  EXPECT_THAT(driver->Codes(), ElementsAre(1, 5, 7, 8));
  EXPECT_THAT(publisher->States(), ElementsAre("BeginInstall", "Installed"));
  EXPECT_THAT(events.Codes(), ElementsAre("installer_install_start", "installer_install_complete"));
  EXPECT_THAT(registration->journal.Entries(), ElementsAre("switch 5.1.0.9"));
  EXPECT_EQ(task->State(), impl::kStateComplete);
}

// One configuration case: the three integer settings and the options expected from them.
struct SwitchCase {
  int desktop;
  int start_menu;
  int pullup;
  task::SwitchOptions expected;
};

// GoogleTest uses this to describe a failing case by its inputs.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << "desktop " << c.desktop << " start menu " << c.start_menu << " pullup " << c.pullup;
}

class SwitchOptionsTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchOptionsTest, FollowTheConfiguration) {
  config::GlobalConfig config;
  config.create_desktop_link = GetParam().desktop;
  config.create_start_menu_link = GetParam().start_menu;
  config.pullup_type = GetParam().pullup;
  EXPECT_EQ(impl::BuildSwitchOptions(config), GetParam().expected);
}

// Resetting any required value makes BuildSwitchOptions throw instead of guessing a default.
TEST(SwitchOptions, AnAbsentValueIsAProgrammingError) {
  config::GlobalConfig config;
  config.pullup_type.reset();
  EXPECT_THROW(impl::BuildSwitchOptions(config), std::bad_optional_access);
}

// The second case shows that a start-menu value of 2 maps to false, the same as 0 in the third
// case.
INSTANTIATE_TEST_SUITE_P(Options, SwitchOptionsTest,
                         ::testing::Values(SwitchCase{1, 1, 1, {true, true, true, true, true, true}},
                                           SwitchCase{0, 2, 0, {false, false, false, true, true, true}},
                                           SwitchCase{1, 0, 3, {true, false, false, true, false, true}}));

// The switch reports failure. Product keys written before the run must survive, and the task must
// end with an error.
TEST_F(ReinstallTaskTest, FailedRepairKeepsTheProductKeys) {
  // Replaced before MakeReinstall reads it, so the task gets the failing switch.
  registration = std::make_shared<RecordingRegistration>(false);
  ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, MachineKey(), "Version", "5.1.0.9"));
  ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, MachineKey(), "BrandCode", 10));
  LogCapture log(prefix.root() / "log");
  auto task = MakeReinstall();

  const int code = task->Run();

  EXPECT_NE(code, 0);
  // The exit code is the error code the task stored in the configuration.
  EXPECT_EQ(code, config.error_code.load());
  EXPECT_THAT(driver->Codes(), ElementsAre(1, 5, 100));
  EXPECT_EQ(publisher->States().back(), "InstallError");
  // The last event reports result "-1" for the failed repair.
  EXPECT_EQ(events.Events().back().params.at("result"), "-1");
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, MachineKey(), "Version", ""), "5.1.0.9");
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, MachineKey(), "BrandCode", 0), 10);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("[BadExit]: switch to normal mode fail"));
}

TEST_F(ReinstallTaskTest, IgnoresPauseResumeAndStop) {
  // Keeps the switch blocked on its release gate so the controls arrive mid-run.
  registration->hold = true;
  auto task = MakeReinstall();
  std::thread worker([&] { task->Run(); });
  // Waits until the task is inside the switch before any control is sent.
  registration->entered.Wait();
  task->Pause();
  EXPECT_EQ(task->Control(), impl::kControlRun);
  task->Stop();
  task->Resume();
  EXPECT_EQ(task->Control(), impl::kControlRun);
  // Lets the held switch return success.
  registration->release.Open();
  worker.join();

  EXPECT_EQ(task->State(), impl::kStateComplete);
  // The ignored Stop leaves no error code behind.
  EXPECT_EQ(config.error_code.load(), 0);
  EXPECT_THAT(driver->Codes(), ElementsAre(1, 5, 7, 8));
}

}  // namespace
