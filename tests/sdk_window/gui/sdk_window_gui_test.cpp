// The packed installer started by an app (install_ui 1, app install mode) on a private X
// server: the user agrees and installs through the automation channel, the engine comes
// from the testbed, the fake store is asked for the app and sends its states, and the
// window follows them until it closes. A screenshot of each card is kept.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/ipc_client_types.h"
#include "common/base/marks.h"
#include "common/net/backend_paths.h"
#include "kits/ui/automation.h"
#include "kits/ui/skin.h"
#include "testbed/fixtures/content_answers.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ui_kit.h"
#include "tests/support/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSdkClass = "vantrel_install_sdk";
constexpr const char* kApp = "com.example.farm";

// Uses VANTREL_UI_SCREENSHOTS when it is set and non-empty, otherwise the build's screenshot
// folder, and adds a subfolder for this test. A folder that cannot be created is not reported
// here; it shows up as a failed WriteFile in Screenshot.
std::filesystem::path ScreenshotFolder() {
  const char* env = std::getenv("VANTREL_UI_SCREENSHOTS");
  std::filesystem::path folder = env && *env ? env : VANTREL_SCREENSHOT_DIR;
  folder /= "sdk_window_run";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

class SdkWindowRun : public e2e::EndToEnd {
 protected:
  // The private display must exist before the base fixture starts anything, so the installer and
  // FindWindow both use it. When Xvfb cannot start, the whole test is skipped before any
  // end-to-end setup runs.
  void SetUp() override {
    display_ = std::make_unique<support::XvfbDisplay>();
    if (!display_->ok()) GTEST_SKIP() << display_->error();
    renderer_.Set("sdl");
    e2e::EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    // The store listens, and the installer sends to it, in the global namespace.
    prefix_.WriteMachine(R"({"elevated": true})");
    // The skin is loaded in the test process as well, so the test can take the real icon bytes
    // from it and serve them as the app's icon.
    ASSERT_TRUE(support::LoadEmbeddedSkin());
  }
  void TearDown() override {
    // The installer is stopped before the store. Each gets SIGTERM and up to 30 s to exit. A pid
    // left at -1 (never started, or already waited for at the end of the test) is skipped, so a
    // reaped process is never signalled.
    for (pid_t pid : {installer_pid_, store_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      support::WaitExitWithin(pid, 30s);
    }
    ui::ClearSkin();
    e2e::EndToEnd::TearDown();
  }

  // The fake store is copied under the prefix with the executable name the installer expects. The
  // wait for its IPC endpoint keeps a later StoreSends from failing because the store is not
  // listening yet.
  void StartStore() {
    const auto store = prefix_.root() / "store" / "VantrelStore.exe";
    std::filesystem::create_directories(store.parent_path());
    std::filesystem::copy_file(VANTREL_FAKE_STORE, store);
    store_pid_ = support::StartProgram(store, {}, true);
    ASSERT_GT(store_pid_, 0);
    ASSERT_TRUE(support::WaitFor([] { return support::IpcReady(base::kClientStoreMain); })) << "the store never listened";
  }

  // What the store is asked to send to the installer.
  void StoreSends(const json& app_state) {
    // The outer envelope goes to the store with msg_id 90001. Its data is the message the store
    // passes on: addressed to the setup host, with msg_id 50001 and the app state as payload.
    const json request{{"from", base::kClientSetupHost},
                       {"to", base::kClientStoreMain},
                       {"msg_id", 90001},
                       {"data", {{"to", base::kClientSetupHost}, {"msg_id", 50001}, {"data", app_state}}}};
    ASSERT_EQ(support::IpcSend(base::kClientStoreMain, request.dump()), 0);
  }

  // When the window is gone, the result is an empty object, so value() falls back to its defaults.
  // Until then keeps polling instead of throwing.
  json Control(const std::string& name) {
    auto window = ui::FindWindow(kSdkClass);
    if (!window) return json::object();
    return ui::AskWindow(window->socket, {{"op", "text"}, {"control", name}}).body;
  }
  bool Until(const std::string& control, const std::function<bool(const json&)>& check) {
    return support::WaitFor([&] { return check(Control(control)); }, 30s);
  }
  void Click(const std::string& control) {
    auto window = ui::FindWindow(kSdkClass);
    ASSERT_TRUE(window);
    const auto answer = ui::AskWindow(window->socket, {{"op", "click"}, {"control", control}});
    ASSERT_TRUE(answer.ok) << control << ": " << answer.error;
  }
  void Screenshot(const std::string& name) {
    auto window = ui::FindWindow(kSdkClass);
    ASSERT_TRUE(window);
    const auto answer = ui::AskWindow(window->socket, {{"op", "screenshot"}});
    // A PNG is longer than its 8-byte signature, so a longer answer means an image actually came
    // back.
    ASSERT_TRUE(answer.ok && answer.png.size() > 8) << name << ": " << answer.error;
    ASSERT_TRUE(support::WriteFile(ScreenshotFolder() / (name + ".png"), std::string(answer.png.begin(), answer.png.end())));
  }
  // Each line of the fake store's record file is parsed without exceptions. A line that does not
  // parse becomes a discarded value instead of ending the test.
  std::vector<json> StoreRecords() const {
    std::vector<json> records;
    for (const auto& line : support::ReadLines(store_record_)) records.push_back(json::parse(line, nullptr, false));
    return records;
  }

  std::unique_ptr<support::XvfbDisplay> display_;
  support::ScopedEnv renderer_{"VANTREL_UI"};
  // This path is built from the base fixture's prefix, which exists before these members are
  // constructed. The variables below are set as the fixture is built, so every child process the
  // test starts inherits them.
  std::filesystem::path store_record_ = prefix_.root() / "store-record.jsonl";
  support::ScopedEnv store_record_env_{"VANTREL_STORE_RECORD", store_record_.string()};
  support::ScopedEnv store_seconds_{"VANTREL_STORE_SECONDS", "120"};
  // -1 means there is no process to stop in TearDown.
  pid_t installer_pid_ = -1;
  pid_t store_pid_ = -1;
};

// One app state as the store reports it. is_installing_engine is false, so the progress counts as
// the app's own download.
json AppState(const std::string& state, const std::string& progress) {
  return {{"app_id", kApp},         {"state", state},         {"progress", progress},
          {"completed_size", "0"},  {"total_size", "1000"},   {"download_speed", "0"},
          {"is_installing_engine", false}};
}

TEST_F(SdkWindowRun, AgreesInstallsTheEngineAndFollowsTheStoreUntilTheAppIsInstalled) {
  Publish({{"MorluneStore", 1}, {"VantrelEngine", 2}});
  const auto* icon = ui::CurrentSkin()->Find("img/icon.png");
  ASSERT_NE(icon, nullptr);
  // Serving the skin's icon gives the detail record an icon URL the installer can actually fetch.
  ASSERT_TRUE(testbed_->PutFile("farm.png", std::string(icon->begin(), icon->end())));
  auto record = testbed::AppRecord(kApp, "星际农场", 0);
  record["icon"] = testbed_->Url("/farm.png");
  ASSERT_TRUE(testbed_->SetAnswer(std::string(net::kAppDetailPath),
                                  {{"status", 200}, {"body", testbed::AppDetailAnswer({{kApp, record}})}}));
  ASSERT_EQ(installer_.Pack(R"({"channel_id":4242})"), 0);
  StartStore();
  ASSERT_FALSE(HasFatalFailure());

  // These arguments select the install UI and app install mode, so the engine takes the first part
  // of the bar and the store then fetches kApp.
  installer_pid_ = support::StartProgram(installer_.path(),
                                         {"--install-ui", "1", "--app-id", kApp, "--app-install-mode", "1"}, true);
  ASSERT_GT(installer_pid_, 0);
  ASSERT_TRUE(support::WaitFor([] { return ui::FindWindow(kSdkClass).has_value(); }, 30s)) << Log();

  // The title only names the app after the detail fetch has answered, so the test polls for it
  // before checking the other labels.
  ASSERT_TRUE(Until("title_label", [](const json& c) { return c.value("text", "") == "是否安装【星际农场】"; }))
      << Control("title_label");
  EXPECT_EQ(Control("app_name_label").value("text", ""), "星际农场");
  EXPECT_EQ(Control("content_label").value("text", ""), "电脑上运行【星际农场】需由MorluneZonmart提供移动应用引擎服务");
  // The install button stays disabled until the agreement option is clicked.
  EXPECT_FALSE(Control("install_btn").value("enabled", true));
  Screenshot("sdk_start_card");

  Click("authorize_option");
  ASSERT_TRUE(Until("install_btn", [](const json& c) { return c.value("enabled", false); }));
  Screenshot("sdk_start_card_agreed");
  Click("install_btn");
  ASSERT_TRUE(Until("installing_card", [](const json& c) { return c.value("visible", false); }));
  EXPECT_EQ(Control("title_label").value("text", ""), "【星际农场】安装中");
  EXPECT_EQ(Control("content_label").value("text", ""), "移动应用引擎服务由MorluneZonmart提供");
  EXPECT_FALSE(Control("install_start_card").value("visible", true));

  // The engine is in; the store is asked to fetch the app, and the window waits for it.
  ASSERT_TRUE(support::WaitFor(
      [&] {
        // The engine install comes first, so this allows 60 s. A recorded request whose URL
        // carries callAppAutoAdaptiveEnv is taken as the app request.
        for (const auto& r : StoreRecords()) {
          if (r.value("url", "").find("callAppAutoAdaptiveEnv") != std::string::npos) return true;
        }
        return false;
      },
      60s))
      << Log();
  std::string url;
  // The last recorded URL is the one checked below.
  for (const auto& r : StoreRecords()) {
    if (r.contains("url")) url = r["url"];
  }
  EXPECT_NE(url.find("pkgname=com.example.farm"), std::string::npos) << url;
  EXPECT_NE(url.find("silent=1"), std::string::npos) << url;
  // In app install mode the engine fills 60 of the 100 bar points, so a finished engine leaves the
  // bar at 60.
  EXPECT_EQ(Control("installing_progress").value("value", -1), 60);
  Screenshot("sdk_installing_card_engine_done");

  StoreSends(AppState("app_downloading", "0.5"));
  // The app's progress fills the remaining 40 points: 0.5 gives 60 + 0.5 × 40 = 80.
  ASSERT_TRUE(Until("installing_precent_label",
                    [](const json& c) { return c.value("text", "") == "80.00% 正在下载星际农场，请稍候..."; }))
      << Control("installing_precent_label");
  EXPECT_EQ(Control("installing_progress").value("value", -1), 80);
  // A state of another app is not ours.
  auto other = AppState("app_install_complete", "1");
  other["app_id"] = "com.example.other";
  StoreSends(other);
  Screenshot("sdk_installing_card_app_download");

  StoreSends(AppState("app_installing", "1"));
  ASSERT_TRUE(Until("installing_precent_label",
                    [](const json& c) { return c.value("text", "") == "正在安装星际农场，请稍候..."; }));
  // app_installing puts the bar at 100.
  EXPECT_EQ(Control("installing_progress").value("value", -1), 100);
  EXPECT_TRUE(ui::FindWindow(kSdkClass).has_value()) << "the other app's completion closed the window";
  Screenshot("sdk_installing_card_app_install");

  StoreSends(AppState("app_install_complete", "1"));
  // std::exchange sets installer_pid_ to -1, so TearDown does not signal the process that was just
  // waited for.
  EXPECT_EQ(support::WaitExitWithin(std::exchange(installer_pid_, -1), 120s), 0) << Log();
  EXPECT_FALSE(ui::FindWindow(kSdkClass).has_value());
  EXPECT_TRUE(base::IsMarkSet("pczon.sdk.mark"));
  const std::string log = Log();
  EXPECT_NE(log.find("install_task exit, success"), std::string::npos) << log;

  // The clicks reached the report service as the SDK page's.
  json clicks = json::array();
  // WaitFor's result is ignored here; the exact count is checked after it, so a click that never
  // arrived fails with the full list.
  support::WaitFor(
      [&] {
        clicks = json::array();
        const json events = testbed_->ReportEvents();
        for (const auto& event : events.is_array() ? events : json::array()) {
          if (event.value("event", "") == "bx_clck") clicks.push_back(event["params"]);
        }
        return clicks.size() >= 2;
      },
      10s);
  ASSERT_EQ(clicks.size(), 2u) << clicks.dump();
  // Both clicks were made on the start card, and each must carry the SDK page id and that card.
  for (const auto& [element, card] : {std::pair{"authorize_option", "install_start_card"},
                                      std::pair{"install_btn", "install_start_card"}}) {
    bool seen = false;
    for (const auto& params : clicks) {
      if (params.value("element_id", "") != element) continue;
      seen = true;
      EXPECT_EQ(params.value("page_id", ""), "popup_sdk_install") << element;
      EXPECT_EQ(params.value("card_id", ""), card) << element;
    }
    EXPECT_TRUE(seen) << element << " in " << clicks.dump();
  }
}

}  // namespace
