// The store's pseudo-protocol URLs byte for byte, and LaunchMarket / LaunchMarketEx
// reaching the fake store over IPC when it runs and on its command line when not.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/product_settings.h"
#include "common/base/switch_mode_ipc.h"
#include "common/base/url_parse.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "tool/store_launch.h"
#include "tests/support/files.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace {

using nlohmann::json;

TEST(StoreUrls, UrlEncodeKeepsOnlyUnreservedBytes) {
  // Each byte outside the unreserved set becomes "%" and two uppercase hex digits. This includes
  // "%" itself, high bytes, NUL and newline. Unreserved characters pass through unchanged, and
  // empty input gives empty output.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":"b c"})", "%7B%22a%22%3A%22b%20c%22%7D"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/?&=+%", "%2F%3F%26%3D%2B%25"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {std::string("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(tool::UrlEncode(text), encoded) << text;
}

TEST(StoreUrls, ConfigurationValuesAndTheirParseErrors) {
  support::TempPrefix prefix;
  support::LogCapture log(prefix.root() / "log");
  const std::string raw = R"({"extra_info":{"apk_channel":"ch-9","z":1,"a":[1]},"report_info":{"a":"b c"}})";
  // The extra_info object is re-serialised compactly with its keys sorted ("a", "apk_channel",
  // "z"), which is nlohmann::json's default object ordering.
  EXPECT_EQ(tool::GetExtraInfo(raw), R"({"a":[1],"apk_channel":"ch-9","z":1})");
  EXPECT_EQ(tool::GetReportInfo(raw), R"({"a":"b c"})");
  EXPECT_EQ(tool::GetApkChannel(raw), "ch-9");
  // A non-object report_info comes back as its JSON text, here a quoted string. Empty input, a
  // missing key, a non-string apk_channel and invalid JSON all give "". Parse failures are logged
  // under the function's name.
  EXPECT_EQ(tool::GetReportInfo(R"({"report_info":"text"})"), R"("text")");
  EXPECT_EQ(tool::GetExtraInfo(""), "");
  EXPECT_EQ(tool::GetExtraInfo(R"({"other":1})"), "");
  EXPECT_EQ(tool::GetApkChannel(R"({"extra_info":{"apk_channel":5}})"), "");
  EXPECT_EQ(tool::GetReportInfo("{not json"), "");
  const std::string text = log.Text();
  EXPECT_NE(text.find("[GetApkChannel]: json parse fail, message: "), std::string::npos) << text;
  EXPECT_NE(text.find("[GetReportInfo]: json parse fail, message: "), std::string::npos) << text;
}

class StoreLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Store requests go to the global namespace, where an elevated store listens.
    prefix_.WriteMachine(R"({"elevated": true})");
    config_.channel_id = 4242;
    config_.client_type = 3;
    ASSERT_TRUE(endpoint_.Start(base::kClientSetupHost));
    store_path_ = *platform::ToHostPath(base::ProductSettings::Get().VersionFolder(base::kKindEngine) +
                                        "\\VantrelStore.exe");
  }
  void TearDown() override {
    // A store started by the test ends now rather than after its lifetime.
    if (support::IpcReady(base::kClientStoreMain)) {
      support::IpcSend(base::kClientStoreMain, R"({"from":10008,"to":10001,"msg_id":90002,"data":null})");
    }
  }

  void InstallStore() {
    std::filesystem::create_directories(store_path_.parent_path());
    // overwrite_existing lets a case install the store even if the file is already there.
    std::filesystem::copy_file(VANTREL_FAKE_STORE, store_path_, std::filesystem::copy_options::overwrite_existing);
  }

  // The store's records so far.
  std::vector<json> Records() const {
    std::vector<json> records;
    // Each line of the record file is parsed as one JSON object; json::parse throws on a malformed
    // line.
    for (const auto& line : support::ReadLines(record_)) records.push_back(json::parse(line));
    return records;
  }
  bool WaitRecords(std::size_t count) const {
    // WaitFor polls until at least count records exist. Cases then index into Records() up to
    // count - 1.
    return support::WaitFor([&] { return Records().size() >= count; });
  }

  tool::StoreLaunch Launch() {
    // Each call builds a fresh StoreLaunch whose reporter appends the event code and its parameter
    // map to events_, so cases can check the result and protocol of each launch.
    return tool::StoreLaunch(config_, endpoint_, [this](const std::string& code, std::map<std::string, std::string> p) {
      events_.push_back({code, std::move(p)});
    });
  }

  support::TempPrefix prefix_;
  support::LogCapture log_{prefix_.root() / "log"};
  std::filesystem::path record_ = prefix_.root() / "store-record.jsonl";
  // Members initialise in declaration order, so prefix_ and record_ exist before the environment
  // names the record file for the fake store.
  support::ScopedEnv record_env_{"VANTREL_STORE_RECORD", record_.string()};
  support::ScopedEnv lifetime_env_{"VANTREL_STORE_SECONDS", "20"};
  config::GlobalConfig config_;
  base::IpcEndpoint endpoint_;
  std::filesystem::path store_path_;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> events_;
};

TEST_F(StoreLaunchTest, UrlsOfTheConfigurationByteForByte) {
  config_.app_id = "com.example.game";
  config_.app_type = 2;
  config_.app_pullup_type = 0;
  config_.window_config = "w=1";
  config_.raw_config = R"({"extra_info":{"apk_channel":"c1"},"report_info":{"a":"b c"}})";
  // Parameters come in a fixed order. With app_pullup_type 0 and the default pullup_type, the URL
  // carries silent=0 and app_pullup_type=0.
  EXPECT_EQ(tool::CallAppAutoAdaptiveEnvUrl(config_),
            "vantrel://app/callAppAutoAdaptiveEnv?zon_downloader_channel_id=4242&pkgname=com.example.game&game_type=2"
            "&extra_info=%7B%22apk_channel%22%3A%22c1%22%7D&report_info=%7B%22a%22%3A%22b%20c%22%7D&silent=0"
            "&app_pullup_type=0&client_type=3&window_config=w=1");
  // With app_pullup_type 2, install_priority 1 and pullup_type 2, the URL instead carries silent=1
  // and app_pullup_type=1, so these values are not copied straight from the fields.
  config_.app_pullup_type = 2;
  config_.install_priority = 1;
  config_.pullup_type = 2;
  EXPECT_EQ(tool::CallAppAutoAdaptiveEnvUrl(config_),
            "vantrel://app/callAppAutoAdaptiveEnv?zon_downloader_channel_id=4242&pkgname=com.example.game&game_type=2"
            "&extra_info=%7B%22apk_channel%22%3A%22c1%22%7D&report_info=%7B%22a%22%3A%22b%20c%22%7D&silent=1"
            "&app_pullup_type=1&client_type=3&window_config=w=1");
  EXPECT_EQ(tool::ActivateStoreWindowUrl(config_),
            "vantrel://client/windowActive?zon_downloader_channel_id=4242&report_info=%7B%22a%22%3A%22b%20c%22%7D"
            "&silent=1&client_type=3");
  // This URL carries the extracted apk_channel value "c1" rather than the encoded extra_info
  // object.
  EXPECT_EQ(tool::InstallAndNoticeDownloaderUrl(config_),
            "vantrel://app/installAndNoticeDownloader?zon_downloader_channel_id=4242&pkgname=com.example.game"
            "&game_type=2&apk_channel=c1&silent=1&client_type=3");
  // Each value is quoted and every argument ends with a space. pullup type 1 adds no silent
  // argument, while 2 appends --silent "".
  EXPECT_EQ(tool::StoreArguments("vantrel://x?a=1", 1), R"(--from "1002" --pseudo-protocol "vantrel://x?a=1" )");
  EXPECT_EQ(tool::StoreArguments("vantrel://x", 2), R"(--from "1002" --pseudo-protocol "vantrel://x" --silent "" )");
}

TEST_F(StoreLaunchTest, ConfiguredPseudoProtocolGoesUnchangedOnTheCommandLine) {
  InstallStore();
  config_.client_pseudo_protocol = "vantrel://client/windowActive?rid=7";
  EXPECT_EQ(base::ParseUrl(*config_.client_pseudo_protocol).parameters.at("rid"), "7");
  // No store is running yet, so LaunchMarket starts the installed fake with the configured URL
  // unchanged. The record shows via "cmdline", and the single event reports result "1" and that
  // URL.
  Launch().LaunchMarket();
  ASSERT_TRUE(WaitRecords(1));
  const json record = Records()[0];
  EXPECT_EQ(record["via"], "cmdline");
  EXPECT_EQ(record["url"], "vantrel://client/windowActive?rid=7");
  // pullup_type 1 (the default): no silent argument.
  EXPECT_EQ(record["args"], json::array({"--from", "1002", "--pseudo-protocol", "vantrel://client/windowActive?rid=7"}));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "installer_launch_store");
  EXPECT_EQ(events_[0].second, (std::map<std::string, std::string>{
                                   {"result", "1"}, {"protocol", "vantrel://client/windowActive?rid=7"}}));
}

TEST_F(StoreLaunchTest, AppRequestAndInstallerPackageChooseTheirUrl) {
  InstallStore();
  config_.pullup_type = 0;
  config_.app_id = "com.example.game";
  config_.app_pullup_type = 0;
  // pullup_type 0 with an app_id selects callAppAutoAdaptiveEnv, and the last recorded argument is
  // the empty value of --silent.
  Launch().LaunchMarket();
  ASSERT_TRUE(WaitRecords(1));
  const std::string first = Records()[0]["url"];
  EXPECT_TRUE(first.starts_with("vantrel://app/callAppAutoAdaptiveEnv?")) << first;
  EXPECT_NE(first.find("&pkgname=com.example.game&"), std::string::npos);
  EXPECT_NE(first.find("&app_pullup_type=0&"), std::string::npos);
  EXPECT_EQ(Records()[0]["args"].back(), "");  // the silent argument, pullup_type 0
  ASSERT_TRUE(support::WaitFor([] { return support::IpcReady(base::kClientStoreMain); }));

  // The store runs now: the next request reaches it over IPC.
  config_.app_id = "com.pczonsdk.install.x";
  // An app_id starting "com.pczonsdk.install." selects windowActive instead. report_info is empty
  // because no raw_config is set here. The store's IPC is ready, so the request travels as message
  // 10003.
  Launch().LaunchMarket();
  ASSERT_TRUE(WaitRecords(2));
  const json second = Records()[1];
  EXPECT_EQ(second["via"], "ipc");
  EXPECT_EQ(second["msg_id"], 10003);
  EXPECT_EQ(second["url"], "vantrel://client/windowActive?zon_downloader_channel_id=4242&report_info=&silent=0&client_type=3");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].second.at("protocol"), second["url"]);
  EXPECT_EQ(events_[1].second.at("result"), "1");
}

TEST_F(StoreLaunchTest, RunningStoreThatDoesNotAcceptIpcIsStartedAgain) {
  InstallStore();
  // A process of the store's name that never listens.
  support::TempFolder other;
  const auto impostor = other.path() / "VantrelStore.exe";
  // /bin/sleep copied under the store's program name runs for 30 s and never opens the store's
  // IPC. A process of that name exists, yet IPC delivery fails, so LaunchMarketEx logs the
  // failure, starts the fake by command line and still returns true.
  std::filesystem::copy_file("/bin/sleep", impostor);
  const pid_t pid = support::StartProgram(impostor, {"30"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(support::WaitFor([] { return !platform::FindProcessesByName("VantrelStore.exe").empty(); }));

  const bool delivered = Launch().LaunchMarketEx("vantrel://client/windowActive?x=1");
  ::kill(pid, SIGTERM);
  support::WaitExit(pid);
  EXPECT_TRUE(delivered);
  ASSERT_TRUE(WaitRecords(1));
  EXPECT_EQ(Records()[0]["via"], "cmdline");
  EXPECT_NE(log_.Text().find("ipc pseudo protocol fail, protocol_string: vantrel://client/windowActive?x=1"),
            std::string::npos);
}

TEST_F(StoreLaunchTest, MissingStoreProgramFailsWithTheSystemError) {
  // Without InstallStore the program file is absent. LaunchMarketEx returns false, LaunchMarket
  // reports result "0", and the log line carries the system error code and the URL.
  EXPECT_FALSE(Launch().LaunchMarketEx("vantrel://client/windowActive?y=2"));
  Launch().LaunchMarket();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].second.at("result"), "0");
  EXPECT_NE(log_.Text().find("execute store fail, error_code: 2, protocol_string: vantrel://client/windowActive?y=2"),
            std::string::npos);
}

}  // namespace

namespace {

// The IPC steps at the end of the switch to normal mode.
class SwitchModeTest : public StoreLaunchTest {};

TEST_F(SwitchModeTest, StoreHearsHowToShowItselfAndAMissingAssistantEndsTheQueryAtOnce) {
  InstallStore();
  ASSERT_TRUE(Launch().LaunchMarketEx("vantrel://client/windowActive"));
  ASSERT_TRUE(support::WaitFor([] { return support::IpcReady(base::kClientStoreMain); }));
  // The false and true arguments arrive in the store's record as show_tray false and
  // show_main_window true, in message 10011.
  base::SendSwitchModeToStore(endpoint_, false, true);
  ASSERT_TRUE(WaitRecords(2));
  EXPECT_EQ(Records()[1]["msg_id"], 10011);
  EXPECT_EQ(Records()[1]["data"].dump(), R"({"show_main_window":true,"show_tray":false})");

  const auto start = std::chrono::steady_clock::now();
  // No assistant listens, so the query must return within 2 s and log result 2.
  base::QueryAssistantAfterSwitch(endpoint_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(log_.Text().find("assistant query result: 2"), std::string::npos);
}

}  // namespace
