// The installer program in silent mode, run as a child process in a fresh prefix.

#include <cstdlib>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/installer_log.h"
#include "tests/support/temp_prefix.h"

namespace {

using ::testing::HasSubstr;
using platform::Hive;

#ifndef VANTREL_INSTALLER_PATH
#define VANTREL_INSTALLER_PATH ""
#endif

int RunInstaller(const std::string& arg) {
  if (std::string(VANTREL_INSTALLER_PATH).empty()) return -1;
  return support::RunProgram(VANTREL_INSTALLER_PATH, {arg}, /*quiet=*/true);
}

using support::InstallerLog;

TEST(SilentRun, WithoutComponentListFailsAndRemovesTheProductKeys) {
  support::TempPrefix prefix;
  // Nothing listens on port 1 of the loopback: both backends refuse at once, and the
  // retry pauses are scaled away.
  ::setenv("VANTREL_BACKEND_URL", "http://127.0.0.1:1", 1);
  ::setenv("VANTREL_TEST_BACKEND_URL", "http://127.0.0.1:1", 1);
  ::setenv("VANTREL_TIME_SCALE", "0", 1);
  const int code = RunInstaller("--mode=2");
  ::unsetenv("VANTREL_BACKEND_URL");
  ::unsetenv("VANTREL_TEST_BACKEND_URL");
  ::unsetenv("VANTREL_TIME_SCALE");

  EXPECT_EQ(code, 1);
  const std::string log = InstallerLog();
  EXPECT_THAT(log, HasSubstr("driver: InstallSilent, task: Install"));
  EXPECT_THAT(log, HasSubstr("[BadExit]: request compinfo fail"));
  EXPECT_THAT(log, HasSubstr("[ExitTask]: install_task exit, success"));
  // "ChannelId" written at start goes with the rest of the product key.
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, base::ProductSettings::Get().MachineKey()));
}

TEST(SilentRun, InstalledProductCompletesAtOnce) {
  support::TempPrefix prefix;
  const std::string key = base::ProductSettings::Get().KeyOfType(1);
  ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, key, "Version", "2.0.0.1"));
  const std::string folder = base::ProductSettings::Get().VersionFolder(1);
  for (const char* name : {"VantrelStore.exe", "Vantrel.exe"}) {
    auto host = platform::ToHostPath(folder + "\\" + name);
    ASSERT_TRUE(host);
    std::ofstream(*host) << "x";
  }

  EXPECT_EQ(RunInstaller("--mode=2"), 0);
  const std::string log = InstallerLog();
  // The completion step starts the store; this one is not a program.
  EXPECT_THAT(log, HasSubstr("[LaunchMarketEx]: execute store fail"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("NotifyStart")));
}

}  // namespace
