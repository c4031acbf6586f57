/*
 * Checks the start-up choices made before any window opens. ChooseRunMode picks a driver and a
 * task from an install mode, a UI flag and a reinstall flag. SingleInstanceMutexName picks a mutex
 * name and namespace from an action, a channel and elevation. The last two tests drive
 * MutexAlreadyHeld against the platform's named-mutex store inside a temporary prefix. Each of
 * those tests calls ReleaseAllNamedMutexes at its end, so later tests start with no mutex held.
 */
#include "boot/run_mode.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "boot/single_instance.h"
#include "platform/named_mutex.h"
#include "tests/support/temp_prefix.h"

namespace {

using boot::DriverKind;
using boot::RunMode;
using boot::TaskKind;

// Mode 2 without reinstall gives the silent installer whatever the UI flag is. With reinstall, a
// UI flag of exactly 1 picks the SDK window, while 0 and 5 pick the install window. For modes 0, 1
// and -2, UI flag 1 picks the SDK window and any other value the install window, and the reinstall
// flag alone picks the task.
TEST(RunModeChoice, DriverAndTaskTable) {
  struct Case {
    int install_mode, install_ui;
    bool reinstall;
    RunMode expected;
  } cases[] = {
      {2, 0, false, {DriverKind::InstallSilent, TaskKind::Install}},
      {2, 1, false, {DriverKind::InstallSilent, TaskKind::Install}},
      {2, 1, true, {DriverKind::SdkWindow, TaskKind::Reinstall}},
      {2, 0, true, {DriverKind::InstallWindow, TaskKind::Reinstall}},
      {2, 5, true, {DriverKind::InstallWindow, TaskKind::Reinstall}},
      {0, 1, false, {DriverKind::SdkWindow, TaskKind::Install}},
      {1, 1, true, {DriverKind::SdkWindow, TaskKind::Reinstall}},
      {0, 0, false, {DriverKind::InstallWindow, TaskKind::Install}},
      {1, 0, true, {DriverKind::InstallWindow, TaskKind::Reinstall}},
      {-2, 2, false, {DriverKind::InstallWindow, TaskKind::Install}},
  };
  for (const Case& c : cases) {
    // The table rows have no names, so the trace labels a failing row as mode/ui/reinstall.
    SCOPED_TRACE(testing::Message() << c.install_mode << "/" << c.install_ui << "/" << c.reinstall);
    const RunMode mode = boot::ChooseRunMode(c.install_mode, c.install_ui, c.reinstall);
    // Kinds are compared through their names, so a failure prints readable names rather than raw
    // enumerator values.
    EXPECT_EQ(boot::DriverName(mode.driver), boot::DriverName(c.expected.driver));
    EXPECT_EQ(boot::TaskName(mode.task), boot::TaskName(c.expected.task));
  }
}

// Only action 1 gets a per-channel name, with the channel after a dash, and it is global only when
// elevated. Actions 0 and 2 share the plain global name whatever the elevation. The last row shows
// the largest 64-bit channel printed unsigned and in full.
TEST(SingleInstance, MutexNames) {
  struct Case {
    int action;
    std::uint64_t channel;
    bool elevated;
    std::string name;
    bool global;
  } cases[] = {
      {0, 7, false, "VantrelInstaller.exe", true},
      {0, 7, true, "VantrelInstaller.exe", true},
      {2, 7, false, "VantrelInstaller.exe", true},
      {1, 7, false, "VantrelInstaller.exe-7", false},
      {1, 18446744073709551615ull, true, "VantrelInstaller.exe-18446744073709551615", true},
  };
  for (const Case& c : cases) {
    const auto m = boot::SingleInstanceMutexName(c.action, c.channel, c.elevated);
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ(m.global, c.global);
  }
}

TEST(SingleInstance, AlreadyHeldOnlyInItsNamespace) {
  support::TempPrefix prefix;
  EXPECT_FALSE(boot::MutexAlreadyHeld("boot-test-a", true));  // now held by this process
  EXPECT_TRUE(platform::NamedMutexExists("Global\\boot-test-a"));
  EXPECT_FALSE(platform::NamedMutexExists("boot-test-a"));
  // Asking again for the same global name finds it held.
  EXPECT_TRUE(boot::MutexAlreadyHeld("boot-test-a", true));
  // The same name in the session namespace is a different mutex, so it is not held.
  EXPECT_FALSE(boot::MutexAlreadyHeld("boot-test-a", false));
  // Releases every mutex this process created, so later tests in the binary start clean.
  platform::ReleaseAllNamedMutexes();
}

// A mutex that cannot be created must not let a second installer in.
TEST(SingleInstance, MutexThatCannotBeCreatedCountsAsHeld) {
  support::TempPrefix prefix;
  // Replacing the prefix's global objects folder with a plain file makes any global mutex creation
  // fail.
  const auto global = prefix.root() / "objects" / "global";
  std::filesystem::remove_all(global);
  std::ofstream(global) << "not a folder";
  // MutexAlreadyHeld answers true even though nothing was created, as the next check confirms.
  EXPECT_TRUE(boot::MutexAlreadyHeld("boot-test-b", true));
  EXPECT_FALSE(platform::NamedMutexExists("Global\\boot-test-b"));
  platform::ReleaseAllNamedMutexes();
}

}  // namespace
