// Install-state records and the installer's side of the peer conversation: what is
// published and stored for each state, and what the handlers do with the store's states,
// a peer's pause/resume/stop and another installer's stop query.

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "global_config/global_config.h"
#include "impl/install_ipc.h"
#include "impl/install_state_publisher.h"
#include "impl/install_state_record.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_prefix.h"

namespace {

using base::IpcJson;
using impl::InstallStateRecord;
using task::InstallStateUpdate;

// Only the state and the progress fields vary. The app id, sdk_product and rid are fixed, so
// records from different calls differ only by state.
InstallStateUpdate Update(std::string state, float progress = 0, std::string completed = {}, std::string total = {}) {
  InstallStateUpdate update;
  update.state = std::move(state);
  update.app_id = "com.example.game";
  update.sdk_product = "sdkp";
  update.rid = "7";
  update.progress = progress;
  update.completed = std::move(completed);
  update.total = std::move(total);
  return update;
}

std::string RecordText(const InstallStateUpdate& update) {
  return impl::InstallStateRecordJson(impl::MakeInstallStateRecord(update)).dump();
}

TEST(InstallStateRecord, KeysInOrderWithPercentPrintedAsF) {
  // The keys come out in insertion order, not alphabetically. The percent is printed with six
  // decimals, so 0.25f becomes "0.250000". The source comes from sdk_product and recommend_id
  // comes from rid.
  EXPECT_EQ(RecordText(Update("active", 0.25f, "25", "100")),
            R"({"pkgname":"com.example.game","actualPkgname":"","percent":"0.250000","status":"active",)"
            R"("completedLength":"25","totalLength":"100","downloadSpeed":"","engineProgress":false,"gameType":0,)"
            R"("installing_market":true,"source":"sdkp","notify_source":2,"recommend_id":"7"})");
  EXPECT_EQ(impl::MakeInstallStateRecord(Update("active", 100, "100", "100")).percent, "100.000000");
  // A BeginInstall record carries no percent and no lengths.
  const InstallStateRecord begin = impl::MakeInstallStateRecord(Update("BeginInstall"));
  EXPECT_EQ(begin.percent, "");
  EXPECT_EQ(begin.completed_length, "");
  EXPECT_EQ(begin.total_length, "");
  InstallStateUpdate download_only = Update("INIT");
  download_only.download_only = true;
  // A download-only update publishes a package name built from sdk_product instead of the app id.
  EXPECT_EQ(impl::MakeInstallStateRecord(download_only).pkgname, "com.pczonsdk.install.sdkp");
}

TEST(InstallStateRecord, OptionalPartsAppearOnlyWhenSet) {
  InstallStateRecord record;
  record.status = "x";
  record.code = 3;
  record.progress_info = impl::InstallProgressInfo{0.5, 1, 2, 3};
  record.applet_report_info = impl::AppletReportInfo{};
  record.applet_report_info->is_zcgamead = 1;
  record.applet_report_info->appname = "n";
  // This record is default-built rather than made from an update. Only its set optional parts
  // appear, and it has none of gameType, installing_market, source, notify_source or recommend_id.
  // Inside progress_info the values are JSON numbers, not strings.
  EXPECT_EQ(impl::InstallStateRecordJson(record).dump(),
            R"({"pkgname":"","actualPkgname":"","percent":"","status":"x","completedLength":"","totalLength":"",)"
            R"("downloadSpeed":"","engineProgress":false,"code":3,"progress_info":{"percent":0.5,)"
            R"("completed_length":1,"total_length":2,"download_speed":3},"applet_report_info":{"is_zcgamead":1,)"
            R"("appname":"n"}})");
}

TEST(InstallStateRecord, StoredStatusTable) {
  // Finished and launch states are stored as Installed, in-progress and error states as paused,
  // and the rest (including any unknown state) are not stored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Installed", "Installed"},     {"paused", "paused"},          {"NeedUpdate", "Installed"},
      {"BeginLaunch", "Installed"},   {"CompleteLaunch", "Installed"}, {"LaunchError", "Installed"},
      {"BeginInstall", "paused"},     {"InstallError", "paused"},    {"Installing", "paused"},
      {"BeginUninstall", "paused"},   {"UnInstalling", "paused"},    {"UnInstallError", "paused"},
      {"active", "paused"},           {"error", "paused"},           {"complete", "paused"},
      {"INIT", ""},                   {"EndUninstall", ""},          {"waiting", ""},
      {"removed", ""},                {"whatever", ""},
  };
  for (const auto& [published, stored] : cases) {
    InstallStateRecord record = impl::MakeInstallStateRecord(Update(published, 0.5f, "1", "2"));
    const auto mapped = impl::MapStoredState(record);
    if (stored.empty()) {
      EXPECT_FALSE(mapped) << published;
      continue;
    }
    ASSERT_TRUE(mapped) << published;
    EXPECT_EQ(mapped->status, stored) << published;
    // The status is overwritten so that the comparison checks that mapping changed nothing else.
    record.status = stored;
    EXPECT_EQ(*mapped, record) << "every other field as published: " << published;
  }
}

// What the install-state table was given.
class RecordingStore : public impl::InstallStateStore {
 public:
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override {
    std::lock_guard lock(mutex);
    // Saves are appended under the lock and always report success.
    saved.emplace_back(package_name, install_state);
    return true;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> saved;
};

class PeerTest : public ::testing::Test {
 protected:
  std::string LogText() {
    std::string text;
    for (const auto& line : log_.Drain()) text += line + "\n";
    return text;
  }
  support::TempPrefix prefix_;
  // The log lives under the prefix root, so prefix_ must be declared first.
  support::LogCapture log_{prefix_.root() / "log"};
  config::GlobalConfig config_;
  base::IpcEndpoint endpoint_;  // after the configuration its responder reads
};

TEST_F(PeerTest, PublishedStatesReachTheSdkAndTheTableHoldsTheMappedStatus) {
  ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost));
  support::IpcListener sdk(base::kClientPczonSdk, prefix_.root() / "sdk.txt");
  ASSERT_TRUE(sdk.WaitReady());
  auto store = std::make_shared<RecordingStore>();
  impl::IpcInstallStatePublisher publisher(endpoint_, store);
  publisher.SendInstallState(Update("BeginInstall"));
  publisher.SendInstallState(Update("removed"));
  ASSERT_TRUE(sdk.WaitPackets(2));

  const auto packets = sdk.Packets();
  EXPECT_EQ(packets[0]["msg_id"], 80001);
  EXPECT_EQ(packets[0]["from"], 10008);
  EXPECT_EQ(packets[0]["handle_self_ipc"], false);
  // The published data is exactly the record JSON built from the same update.
  EXPECT_EQ(packets[0]["data"].dump(), RecordText(Update("BeginInstall")));
  EXPECT_EQ(packets[1]["data"]["status"], "removed");

  ASSERT_EQ(store->saved.size(), 1u);  // "removed" is not stored
  EXPECT_EQ(store->saved[0].first, "com.example.game");
  // The stored text is the record with its BeginInstall status mapped to paused.
  EXPECT_EQ(IpcJson::parse(store->saved[0].second)["status"], "paused");
  // Sent in both namespaces; only the listener's namespace has a receiver.
  EXPECT_EQ(endpoint_.SendStatistics().at({10008, 20001, 80001}), (base::IpcSendStat{4, 2}));
}

TEST_F(PeerTest, MissingTableSaysSoInTheLog) {
  ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost));
  // A null store still publishes, but each save is replaced by a log line naming the package.
  impl::IpcInstallStatePublisher publisher(endpoint_, nullptr);
  publisher.SendInstallState(Update("Installed"));
  EXPECT_NE(LogText().find("install state of com.example.game not stored: install-state table not available"),
            std::string::npos);
}

// A driver that records what the handlers hand it.
class RecordingDriver : public impl::IInstallNotify {
 public:
  void Notify(impl::InstallNotice) override {}
  void NotifyAppState(impl::AppInstallState state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(std::move(state));
    cv_.notify_all();
  }
  void HandleNotice(impl::InstallNotice) override {}
  void HandleAppState(impl::AppInstallState) override {}
  void OnUserInstallCtrl(impl::InstallCtrl ctrl) override {
    std::lock_guard lock(mutex_);
    ctrls_.push_back(std::move(ctrl));
    cv_.notify_all();
  }
  // This waits up to 10 s until the state and control calls together reach the count, and returns
  // false on timeout.
  bool WaitCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return states_.size() + ctrls_.size() >= count; });
  }
  std::vector<impl::AppInstallState> States() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<impl::InstallCtrl> Ctrls() {
    std::lock_guard lock(mutex_);
    return ctrls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<impl::AppInstallState> states_;
  std::vector<impl::InstallCtrl> ctrls_;
};

class HandlerTest : public PeerTest {
 protected:
  void Begin(int install_action) {
    // The handlers read these values: the stop query matches channel_id, and the stop control it
    // raises carries app_id and sdk_product.
    config_.install_action = install_action;
    config_.channel_id = 4242;
    config_.app_id = "com.example.game";
    config_.sdk_product = "sdkp";
    // With install_action 1 the endpoint listens as the pre-fetcher; any other value makes it the
    // setup host.
    type_ = install_action == 1 ? base::kClientPreFetcher : base::kClientSetupHost;
    impl::InitIpc(endpoint_, config_, driver_);
    ASSERT_TRUE(endpoint_.Start(type_));
  }
  int Send(int msg_id, const std::string& data, const std::string& extra = "") {
    // The braces are doubled to escape them for fmt. `extra` lands inside the packet object after
    // data. The result is IpcSend's return, and 0 is expected.
    return support::IpcSend(type_, fmt::format(R"({{"from":10001,"to":{},"msg_id":{},"data":{}{}}})", type_, msg_id,
                                               data, extra));
  }
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
  int type_ = 0;
};

TEST_F(HandlerTest, AppInstallStatesAndControlsReachTheDriver) {
  Begin(0);
  ASSERT_EQ(Send(50001, R"({"app_id":"a","state":"app_downloading","progress":"0.5","completed_size":"5",)"
                        R"("total_size":"10","download_speed":"1","is_installing_engine":false,"app_type":2})"),
            0);
  ASSERT_EQ(Send(50002, R"({"code":1})"), 0);
  ASSERT_TRUE(driver_->WaitCalls(2));
  const auto state = driver_->States().at(0);
  EXPECT_EQ(state.app_id, "a");
  EXPECT_EQ(state.state, "app_downloading");
  EXPECT_EQ(state.progress, "0.5");
  EXPECT_EQ(state.app_type, 2);
  // Fields absent from the data, such as engine_name, and app_id and source below, arrive as empty
  // optionals.
  EXPECT_FALSE(state.engine_name);
  const auto ctrl = driver_->Ctrls().at(0);
  EXPECT_EQ(ctrl.code, 1);
  EXPECT_FALSE(ctrl.app_id);
  EXPECT_FALSE(ctrl.source);
}

TEST_F(HandlerTest, MalformedDataIsDroppedWithTheParseMessage) {
  Begin(0);
  const std::string state_without_speed =
      R"({"app_id":"a","state":"s","progress":"0","completed_size":"0","total_size":"0","is_installing_engine":true})";
  // The state lacks download_speed, so it is dropped whole, even though every other field is
  // valid.
  ASSERT_EQ(Send(50001, state_without_speed), 0);
  ASSERT_EQ(Send(50001, R"("not an object")"), 0);
  ASSERT_EQ(Send(50002, R"({"code":"2"})"), 0);
  ASSERT_EQ(Send(50002, R"({"code":2,"app_id":7})"), 0);
  ASSERT_EQ(Send(50002, R"({"code":0,"app_id":"com.example.game","source":"sdkp"})"), 0);  // the good one
  // Only the last control is valid, so one call is all the driver can get. The log is then polled
  // until all four parse messages appear.
  ASSERT_TRUE(driver_->WaitCalls(1));
  std::string seen;
  ASSERT_TRUE(support::WaitFor([&] {
    seen += LogText();
    return seen.find("Json parse error, please check InstallerAppInstallState, key 'download_speed' not found") !=
               std::string::npos &&
           seen.find("Json parse error, please check InstallerAppInstallState, data is not a JSON object") !=
               std::string::npos &&
           seen.find("Json parse error, please check InstallCtrl, key 'code' must be an integer") != std::string::npos &&
           seen.find("Json parse error, please check InstallCtrl, key 'app_id' must be a string") != std::string::npos;
  }));
  EXPECT_TRUE(driver_->States().empty());
  ASSERT_EQ(driver_->Ctrls().size(), 1u);
  EXPECT_EQ(driver_->Ctrls()[0].code, 0);
}

TEST_F(HandlerTest, StopQueryOfTheSameChannelStopsADownloadOnlyInstaller) {
  Begin(1);
  const std::string extra = R"(,"response_channel":"nobody-listens")";
  // Only an integer channel_id equal to the configured 4242 stops the installer. A different
  // number, or the same value as a string, is ignored. Nobody listens on the response channel, and
  // that does not prevent the stop.
  ASSERT_EQ(Send(9999, R"({"query_id":50001,"data":{"channel_id":9}})", extra), 0);     // another channel
  ASSERT_EQ(Send(9999, R"({"query_id":50001,"data":{"channel_id":"4242"}})", extra), 0);  // wrong type
  ASSERT_EQ(Send(9999, R"({"query_id":50001,"data":{"channel_id":4242}})", extra), 0);
  ASSERT_TRUE(driver_->WaitCalls(1));
  const auto ctrls = driver_->Ctrls();
  ASSERT_EQ(ctrls.size(), 1u);
  // The stop carries the configured app_id and sdk_product, not anything from the query.
  EXPECT_EQ(ctrls[0].code, impl::InstallCtrl::kStop);
  EXPECT_EQ(ctrls[0].app_id, "com.example.game");
  EXPECT_EQ(ctrls[0].source, "sdkp");
}

TEST_F(HandlerTest, InstallerThatDownloadsAndInstallsDoesNotAnswerTheStopQuery) {
  Begin(0);
  ASSERT_EQ(support::IpcSend(type_, R"({"from":10008,"to":10008,"msg_id":9999,"data":{"query_id":50001,)"
                                    R"("data":{"channel_id":4242}},"response_channel":"r"})"),
            0);
  ASSERT_EQ(Send(50002, R"({"code":1})"), 0);
  ASSERT_TRUE(driver_->WaitCalls(1));
  // The control sent after the query is the first and only one recorded, so the query raised no
  // stop for an installer with install_action 0.
  EXPECT_EQ(driver_->Ctrls().at(0).code, 1);
  EXPECT_EQ(driver_->Ctrls().size(), 1u);
}

}  // namespace
