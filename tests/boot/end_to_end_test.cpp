// Runs the real installer binary, packed by the real packer, as a child process in a
// fresh prefix.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "global_config/config_block.h"
#include "kits/ui/automation.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/packed_installer.h"
#include "tests/support/run_tool.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using platform::Hive;
using support::TempPrefix;

constexpr const char* kMachineKey = "SOFTWARE\\Morlune\\Vantrel";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever a driver does after start-up must end quickly: no backend answers here,
    // and fixed pauses are not waited for.
    ::setenv("VANTREL_BACKEND_URL", "http://127.0.0.1:9", 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", "http://127.0.0.1:9", 1);
    ::setenv("VANTREL_REPORT_SERVICE", "127.0.0.1:9", 1);
    ::setenv("VANTREL_TIME_SCALE", "0", 1);
    ASSERT_TRUE(installer_.Copy());
  }
  void TearDown() override { platform::ReleaseAllNamedMutexes(); }

  void Pack(const std::string& json, bool upper = false) { ASSERT_EQ(installer_.Pack(json, upper), 0); }
  std::string Log() const { return support::InstallerLog(); }

  TempPrefix prefix_;
  support::PackedInstaller installer_{prefix_.root(), VANTREL_INSTALLER_BIN, VANTREL_PACK_BIN};
};

// Start-up writes "ChannelId" and "InstallSource" before the single-instance test. This
// test process plays the first installer by holding the mutex, so the child stops right
// after start-up and its registry writes are seen as start-up left them (a driver's
// failed install would clean the product key up again).
void HoldFirstInstaller() {
  ASSERT_EQ(platform::CreateNamedMutex("Global\\VantrelInstaller.exe"), platform::MutexResult::Created);
}

TEST_F(EndToEnd, PackedInstallerReadsItsBlockAndRecordsTheSource) {
  const std::string json =
      R"({"channel_id":4242,"version":"3.2.1.0","install_mode":2,"client_pseudo_protocol":"vantrel://client/windowActive?rid=77"})";
  Pack(json);
  HoldFirstInstaller();
  EXPECT_EQ(installer_.Run({"--full-install", "1"}), 0);

  const std::string log = Log();
  EXPECT_NE(log.find("][Initialize]: [cmd]: " + installer_.path().string() + " --full-install 1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("][InitInstallConfig]: install source: " + json + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][Init]: install version: 3.2.1.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][Init]: set channel id: 4242\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("parse install json failed"), std::string::npos) << log;
  EXPECT_NE(log.find("another installer is running (Global\\VantrelInstaller.exe), exit\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("driver:"), std::string::npos) << log;
  EXPECT_NE(log.find(" log end\n"), std::string::npos) << log;

  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 4242);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, kMachineKey, "InstallSource", ""),
            R"({"channel_id":4242,"version":"3.2.1.0","install_mode":2,"client_pseudo_protocol":""})");
}

TEST_F(EndToEnd, UpperCaseDigestAndRepackingAreAccepted) {
  Pack(R"({"channel_id":1})");
  Pack(R"({"channel_id":2,"install_mode":2})", /*upper=*/true);  // replaces the first block
  HoldFirstInstaller();
  EXPECT_EQ(installer_.Run({}), 0);
  EXPECT_NE(Log().find("][Init]: set channel id: 2\n"), std::string::npos) << Log();
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 2);
}

TEST_F(EndToEnd, DamagedBlockFallsBackToDefaults) {
  Pack(R"({"channel_id":4242})");
  {
    // Flip one JSON byte after packing: the digest no longer matches.
    std::fstream f(installer_.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-41, std::ios::end);
    f.put('5');
  }
  HoldFirstInstaller();
  EXPECT_EQ(installer_.Run({"--mode=2"}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("][ReadInstallConfig]: install json md5 mismatch\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][InitInstallConfig]: parse install json failed: "), std::string::npos) << log;
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 2000);
}

TEST_F(EndToEnd, WithoutAnotherInstallerStartUpHandsOverToTheDriver) {
  Pack(R"({"channel_id":4242,"install_mode":2})");
  // The exit code is the run result of the driver that follows start-up.
  EXPECT_GE(installer_.Run({}), 0);
  const std::string log = Log();
  EXPECT_EQ(log.find("another installer is running"), std::string::npos) << log;
  EXPECT_NE(log.find("][WinMain]: driver: InstallSilent, task: Install\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][LoadSkin]: skin loaded: "), std::string::npos) << log;
  EXPECT_NE(log.find(" log end\n"), std::string::npos) << log;
  // The single-instance mutex went with the process.
  EXPECT_FALSE(platform::NamedMutexExists("Global\\VantrelInstaller.exe"));
}

// The compact window run hands over to the SDK window; the user's cancel ends the run.
TEST_F(EndToEnd, CompactWindowRunOpensTheSdkWindow) {
  Pack(R"({"channel_id":4242})");
  support::ScopedEnv renderer("VANTREL_UI", "headless");
  const pid_t pid = support::StartProgram(installer_.path(), {"--install-ui=1"}, true);
  ASSERT_GT(pid, 0);
  std::optional<ui::RemoteWindow> window;
  const bool shown =
      support::WaitFor([&] { return (window = ui::FindWindow("vantrel_install_sdk")).has_value(); }, 30s);
  EXPECT_TRUE(shown) << Log();
  if (shown) {
    const auto answer = ui::AskWindow(window->socket, {{"op", "click"}, {"control", "cancel_btn"}});
    EXPECT_TRUE(answer.ok) << answer.error;
  }
  EXPECT_EQ(support::WaitExitWithin(pid, 60s), 0) << Log();
  EXPECT_NE(Log().find("][WinMain]: driver: SdkWindow, task: Install\n"), std::string::npos) << Log();
}

TEST_F(EndToEnd, MalformedMachineDescriptionIsNamedAndTheStartGoesOn) {
  Pack(R"({"install_mode":2})");
  std::ofstream(prefix_.root() / "machine.json", std::ios::trunc) << "{\"drives\": [";
  EXPECT_GE(installer_.Run({}), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("][Initialize]: machine prefix: "), std::string::npos) << log;
  EXPECT_NE(log.find("machine.json"), std::string::npos) << log;
  EXPECT_NE(log.find("driver: InstallSilent"), std::string::npos) << log;
}

}  // namespace
