// The packed installer as a child process in a fresh prefix against the testbed, watched
// and poked over IPC: it publishes every state of a silent install in order, a peer's
// stop ends a throttled download with code 102, and another installer's stop query ends
// a download-only run of the same channel. Under pressure: pauses and resumes sent back to
// back leave the install in the state sent last, and a flood of datagrams that do not
// decode (or whose control does not read), from this user and from another, leaves no
// crash line and the log in its bound.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "common/data/database.h"
#include "impl/install_state_publisher.h"
#include "platform/paths.h"
#include "testbed/client/testbed.h"
#include "veraz/digest.h"
#include "veraz/options.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/support/child_process.h"
#include "tests/support/installer_log.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/packed_installer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

class InstallerIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installer runs elevated, so its channels are global; so are the test's peers.
    prefix_.WriteMachine(R"({"elevated": true})");
    served_ = prefix_.root() / "served";
    std::filesystem::create_directories(served_ / "files");
    std::string error;
    testbed_ = testbed::Testbed::Start(served_, &error);
    ASSERT_TRUE(testbed_) << error;
    backend_.Set(testbed_->Url(""));
    test_backend_.Set(testbed_->Url(""));
    ASSERT_TRUE(installer_.Copy());
    ASSERT_EQ(installer_.Pack(R"({"channel_id":4242,"install_mode":2})"), 0);
  }

  // Serves one archive per name, each with `padding` incompressible bytes, at `rate`
  // bytes per second (0: full speed). The sum of the archive sizes.
  std::uint64_t Publish(const std::vector<std::pair<std::string, int>>& parts, std::size_t padding = 0,
                        int rate = 0) {
    std::vector<testbed::ManifestComponent> listed;
    std::uint64_t total = 0;
    std::mt19937 random(7);
    for (const auto& [name, type] : parts) {
      const auto archive = served_ / "files" / (name + ".7z");
      auto files = testbed::ComponentFiles(type, 0);
      std::string payload(padding, '\0');
      for (char& c : payload) c = static_cast<char>(random());
      if (padding) files.push_back({"payload.bin", payload});
      const auto built = testbed::BuildArchive(VANTREL_TEST_ARCHIVE_MODULE, archive, files);
      EXPECT_FALSE(built) << *built;
      const auto size = std::filesystem::file_size(archive);
      total += size;
      listed.push_back({name, type, testbed_->Url("/files/" + name + ".7z"),
                        veraz::FileDigest(archive, veraz::HASH_MD5).value_or(""), size});
      if (rate) {
        EXPECT_TRUE(testbed_->SetFault("/files/" + name + ".7z", {{"rate_bytes_per_sec", rate}, {"method", "GET"}}));
      }
    }
    EXPECT_TRUE(testbed_->SetAnswer("/v3/pczon_client_update",
                                    {{"status", 200}, {"body", testbed::ManifestAnswer("5.1.0.7", listed)}}));
    return total;
  }

  static std::vector<std::string> Statuses(const std::vector<ordered_json>& packets) {
    std::vector<std::string> statuses;
    for (const auto& packet : packets) statuses.push_back(packet["data"]["status"]);
    return statuses;
  }
  // Waits until the listener saw a download in progress.
  static bool WaitActive(const support::IpcListener& sdk) {
    return support::WaitFor([&] {
      for (const auto& status : Statuses(sdk.Packets())) {
        if (status == "active") return true;
      }
      return false;
    }, 60s);
  }

  // A silent install of one component served at `rate` bytes per second, once the listener
  // saw its download active; -1 (the installer killed) when it never got there.
  pid_t StartActiveInstall(int rate, const support::IpcListener& sdk) {
    Publish({{"MorluneStore", 1}}, 400000, rate);
    if (!sdk.WaitReady()) return -1;
    const pid_t installer = support::StartProgram(installer_.path(), {"--mode=2", "--full-install", "1"}, true);
    if (installer <= 0) return -1;
    if (!WaitActive(sdk)) {
      ::kill(installer, SIGKILL);
      support::WaitExit(installer);
      return -1;
    }
    return installer;
  }

  support::TempPrefix prefix_;
  std::filesystem::path served_;
  std::unique_ptr<testbed::Testbed> testbed_;
  support::ScopedEnv backend_{"VANTREL_BACKEND_URL"};
  support::ScopedEnv test_backend_{"VANTREL_TEST_BACKEND_URL"};
  support::ScopedEnv report_{"VANTREL_REPORT_SERVICE", "127.0.0.1:9"};
  support::PackedInstaller installer_{prefix_.root(), VANTREL_INSTALLER_BIN, VANTREL_PACK_BIN};
};

TEST_F(InstallerIpc, SilentInstallPublishesEveryStateInOrder) {
  const std::uint64_t total = Publish({{"MorluneStore", 1}, {"VantrelEngine", 2}, {"VantrelAndroid", 3}});
  support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
  ASSERT_TRUE(sdk.WaitReady());
  ASSERT_EQ(installer_.Run({"--mode=2", "--full-install", "1"}), 0) << support::InstallerLog();
  const auto packets = sdk.Packets();

  std::vector<std::string> sequence;
  for (const auto& status : Statuses(packets)) {
    if (sequence.empty() || sequence.back() != status) sequence.push_back(status);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"INIT", "active", "complete", "BeginInstall", "Installing", "Installed"}));

  const std::regex percent(R"(\d+\.\d{6})"), bytes(R"(\d+)");
  ordered_json last_active;
  int installing = 0;
  for (const auto& packet : packets) {
    const auto& data = packet["data"];
    EXPECT_EQ(packet["from"], base::kClientSetupHost);
    EXPECT_EQ(packet["msg_id"], impl::kMsgInstallState);
    if (data["status"] == "Installing") ++installing;
    if (data["status"] != "active") {
      EXPECT_EQ(data["percent"], "") << data.dump();
      EXPECT_EQ(data["completedLength"], "") << data.dump();
      continue;
    }
    last_active = data;
    const std::string text = data["percent"];
    if (!text.empty()) {
      EXPECT_TRUE(std::regex_match(text, percent)) << text;
    }
    EXPECT_TRUE(std::regex_match(data["completedLength"].get<std::string>(), bytes)) << data.dump();
    EXPECT_EQ(data["totalLength"], std::to_string(total)) << data.dump();
  }
  EXPECT_EQ(installing, 3);
  EXPECT_EQ(last_active["percent"], "100.000000");
  EXPECT_EQ(last_active["completedLength"], std::to_string(total));

  // The stored status lands in the per-user install-state table.
  const auto file = platform::ToHostPath(config_table::DatabasePath(config_table::kInstallStatesFile));
  ASSERT_TRUE(file);
  SQLite::Database table(file->string());
  SQLite::Statement row(table, "SELECT install_state FROM install_states WHERE package_name=''");
  ASSERT_TRUE(row.executeStep()) << support::InstallerLog();
  const auto stored = nlohmann::json::parse(row.getColumn(0).getString());
  EXPECT_EQ(stored["pkgname"], "");
  // The last state, Installed, is kept as it is.
  EXPECT_EQ(stored["status"], "Installed") << stored.dump();
}

TEST_F(InstallerIpc, PeerStopEndsAThrottledDownloadWith102) {
  Publish({{"MorluneStore", 1}}, 400000, 40000);
  support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
  ASSERT_TRUE(sdk.WaitReady());
  const pid_t installer = support::StartProgram(installer_.path(), {"--mode=2", "--full-install", "1"}, true);
  ASSERT_GT(installer, 0);
  const bool active = WaitActive(sdk);
  const int sent =
      support::IpcSend(base::kClientSetupHost, R"({"from":10001,"to":10008,"msg_id":50002,"data":{"code":2}})");
  if (!active || sent != 0) ::kill(installer, SIGKILL);
  ASSERT_TRUE(active) << support::InstallerLog();
  ASSERT_EQ(sent, 0);
  EXPECT_EQ(support::WaitExit(installer), 102) << support::InstallerLog();
  ASSERT_TRUE(sdk.WaitPackets(1));
  EXPECT_EQ(Statuses(sdk.Packets()).back(), "removed");
  EXPECT_NE(support::InstallerLog().find("[user-ctrl] stop"), std::string::npos);
}

TEST_F(InstallerIpc, StopQueryOfAnotherInstallerEndsADownloadOnlyRunOfItsChannel) {
  Publish({{"MorluneStore", 1}}, 400000, 40000);
  support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
  ASSERT_TRUE(sdk.WaitReady());
  const pid_t installer = support::StartProgram(
      installer_.path(), {"--mode=2", "--full-install", "1", "--install-action", "1", "--sdk-product", "sdkp"}, true);
  ASSERT_GT(installer, 0);
  const bool active = WaitActive(sdk) && support::IpcReady(base::kClientPreFetcher);
  if (!active) ::kill(installer, SIGKILL);
  ASSERT_TRUE(active) << support::InstallerLog();
  EXPECT_EQ(sdk.Packets().back()["data"]["pkgname"], "com.pczonsdk.install.sdkp");

  // The query as the second installer's task sends it.
  support::LogCapture log(prefix_.root() / "test-log");
  {
    base::IpcEndpoint endpoint;
    endpoint.SetSaveStatistics(false);
    ASSERT_TRUE(endpoint.Start(base::kClientSetupHost));
    impl::IpcInstallStatePublisher(endpoint, nullptr).QueryStopDownload(4242, 5000ms);
  }
  EXPECT_EQ(support::WaitExit(installer), 102) << support::InstallerLog();
  // Answered (0), or too late (3) when the stop took the installer longer than the wait:
  // it answers once its task has ended, and that may take up to 3 s.
  const std::string text = log.Text();
  EXPECT_TRUE(text.find("stop query for channel 4242: result 0") != std::string::npos ||
              text.find("stop query for channel 4242: result 3") != std::string::npos)
      << text;
  EXPECT_NE(support::InstallerLog().find("stop requested by another installer of channel 4242"), std::string::npos);
}

// Sends COUNT datagrams of a kind (see ipc_flood) to the installer's channel; its exit code.
int Flood(const std::string& kind, int count, const char* as_uid = nullptr) {
  const auto folder = platform::NamedObjectFolder(platform::IsTokenElevated());
  if (!folder) return -1;
  std::vector<std::string> args = {folder->string(), std::string(base::ClientTypeName(base::kClientSetupHost)), kind,
                                   std::to_string(count)};
  if (as_uid) args.push_back(as_uid);
  return support::WaitExitWithin(support::StartProgram(VANTREL_IPC_FLOOD, args, true), 300s);
}

// Pauses and resumes in turn, `controls` of them from one peer, during a throttled
// download: the install ends with `exit_code`, a stop following a last pause.
class InstallerControls : public InstallerIpc {
 protected:
  void Run(int controls, int exit_code) {
    support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
    const pid_t installer = StartActiveInstall(200000, sdk);
    ASSERT_GT(installer, 0) << support::InstallerLog();
    const int flooded = Flood("ctrl", controls);
    if (flooded != 0) ::kill(installer, SIGKILL);
    ASSERT_EQ(flooded, 0);
    if (exit_code == 102) {
      // Still paused well after the last control, a pause; then stopped.
      std::this_thread::sleep_for(4s);
      EXPECT_EQ(::waitpid(installer, nullptr, WNOHANG), 0) << "the install went on after a last pause";
      ASSERT_EQ(
          support::IpcSend(base::kClientSetupHost, R"({"from":10001,"to":10008,"msg_id":50002,"data":{"code":2}})"), 0);
    }
    EXPECT_EQ(support::WaitExitWithin(installer, 120s), exit_code) << support::InstallerLog();
  }
};

TEST_F(InstallerControls, ManyPausesAndResumesEndingOnAResumeLetTheInstallComplete) { Run(400, 0); }

TEST_F(InstallerControls, ManyPausesAndResumesEndingOnAPauseHoldTheInstallUntilStopped) { Run(401, 102); }

TEST_F(InstallerIpc, AFloodOfUndecodableDatagramsLeavesNoCrashLineAndTheLogInItsBound) {
  support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
  const pid_t installer = StartActiveInstall(8000, sdk);  // some 50 s, longer than the floods
  ASSERT_GT(installer, 0) << support::InstallerLog();

  constexpr int kCount = 100000;
  EXPECT_EQ(Flood("garbage", kCount), 0);
  EXPECT_EQ(Flood("spoofed", kCount), 0);
  EXPECT_EQ(Flood("badctrl", kCount), 0);
  // Another user reaches the root installer's global channel only; only root can be one.
  if (platform::IsTokenElevated() && geteuid() == 0) {
    EXPECT_EQ(Flood("garbage", kCount, "65534"), 0);
  }
  ASSERT_EQ(support::IpcSend(base::kClientSetupHost, R"({"from":10001,"to":10008,"msg_id":50002,"data":{"code":2}})"), 0);
  EXPECT_EQ(support::WaitExitWithin(installer, 120s), 102) << support::InstallerLog().substr(0, 20000);

  const std::string log = support::InstallerLog();
  EXPECT_EQ(log.find("Crash!!!"), std::string::npos) << log.substr(0, 20000);
  EXPECT_LE(log.size(), base::kLogMaxBytes);
  // The drops were seen, in a few lines rather than one per datagram.
  EXPECT_NE(log.find("ipc message"), std::string::npos);
  EXPECT_NE(log.find("Json parse error, please check InstallCtrl, key 'code' must be an integer"), std::string::npos);
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 2000);
}

}  // namespace
