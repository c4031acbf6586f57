// The SDK window on the headless renderer: the real layout from the embedded skin, the
// real kit loop, notices and app states as the task and the store send them.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/marks.h"
#include "common/base/product_settings.h"
#include "common/net/backend_paths.h"
#include "global_config/global_config.h"
#include "impl/install.h"
#include "kits/ui/automation.h"
#include "kits/ui/controls.h"
#include "kits/ui/skin.h"
#include "platform/paths.h"
#include "testbed/client/testbed.h"
#include "testbed/fixtures/content_answers.h"
#include "impl/reinstall.h"
#include "tests/impl/task_test_support.h"
#include "tests/install_window/window_user.h"
#include "tool/local_oem_table.h"
#include "kits/ui/window.h"
#include "kits/ui/window_impl.h"
#include "tests/support/dead_url.h"
#include "tests/support/event_recorder.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"
#include "tests/support/wait_for.h"
#include "wrapper/message_boxes.h"
#include "wrapper/sdk_window.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

// The default app id: the config, Detail and AppState all use it, and states carrying any other id
// belong to another app.
constexpr const char* kApp = "com.example.game";

// LaunchMarket and CreateShortcutsOnCompletion are counted. on_launch lets a test inject store
// answers at the moment the store would be started. The counters are atomic so they can be read
// while other threads run.
class RecordingSteps : public wrapper::CompletionSteps {
 public:
  void LaunchMarket() override {
    ++launches;
    if (on_launch) on_launch();
  }
  void CreateShortcutsOnCompletion() override { ++shortcuts; }
  std::function<void()> on_launch;
  std::atomic<int> launches{0};
  std::atomic<int> shortcuts{0};
};

// found = true marks a usable answer; a default-constructed AppDetail is the not-found case.
fetcher::AppDetail Detail(const std::string& name, int game_type) {
  fetcher::AppDetail detail;
  detail.pkg_name = kApp;
  detail.app_name = name;
  detail.game_type = game_type;
  detail.found = true;
  return detail;
}

impl::AppInstallState AppState(std::string state, std::string progress = "0", std::string app_id = kApp) {
  impl::AppInstallState s;
  s.app_id = std::move(app_id);
  s.state = std::move(state);
  s.progress = std::move(progress);
  return s;
}

class SdkWindowTest : public ::testing::Test {
 protected:
  // The skin must be loaded before any window is made, because the window's layout comes from it.
  SdkWindowTest() {
    EXPECT_TRUE(support::LoadEmbeddedSkin());
      config.install_ui = 1;
    config.app_id = kApp;
    config.channel_id = 77;
  }
  ~SdkWindowTest() override {
    // A window still open goes without its hooks.
    ui::Shutdown();
    window.reset();
  }

  // The window as Run makes it, without its modal loop: the test runs the loop. Without
  // `create`, Run makes it.
  wrapper::SdkWindow& Open(bool installed = false, bool create = true) {
    wrapper::SdkWindowSeams seams;
    // A fresh steps object, installed flag and exit_once flag per window keep a reopened window
    // from sharing state with the previous one.
    seams.steps = steps;
    seams.is_product_installed = [installed] { return installed; };
    // Unless real_details is set, the fetch is replaced by a lambda. It records each package asked
    // for and returns `detail`, so tests can check whether a fetch happened at all.
    if (!real_details) {
      seams.fetch_app_detail = [this](const std::string& package) {
        fetched.push_back(package);
        return detail;
      };
    }
    seams.exit_once = std::make_shared<std::once_flag>();
    window = std::make_shared<wrapper::SdkWindow>(config, seams);
    // Without create, Run makes and shows the window itself.
    if (create) {
      EXPECT_TRUE(window->Create(nullptr, window->DisplayName(), false));
      window->ShowWindow(true);
    }
    return *window;
  }

  // Posts like the IPC threads do and lets the loop deliver it.
  void Deliver(impl::AppInstallState state) {
    // The same posting path as the IPC threads. Tests that instead wait for the window to close
    // call NotifyAppState directly and let WaitClosed run the loop.
    window->NotifyAppState(std::move(state));
    Drain();
  }
  void Deliver(impl::InstallNotice notice) {
    window->Notify(notice);
    Drain();
  }
  // One round of the loop: everything posted so far is handled.
  void Drain() {
    // The predicate returns false on its first call and true after that. The loop therefore
    // handles what is already queued, checks once more and stops.
    bool first = true;
    ui::RunMessageLoop([&] { return !std::exchange(first, false); }, 10s);
  }
  bool WaitClosed() {
    // Returns whether the window closed within 10 s of loop time.
    return ui::RunMessageLoop([&] { return !window->IsOpen(); }, 10s);
  }
  // The engine is installed and the app handed to the store (app install mode): the
  // store's states count from here on.
  void HandOver() {
    // Only app install mode (install_priority 1) hands the app to the store, so any other priority
    // fails here rather than later.
    ASSERT_EQ(config.install_priority, 1);
    Deliver(impl::InstallNotice{impl::kStateComplete});
    ASSERT_TRUE(window->HandedToStore());
    ASSERT_TRUE(window->IsOpen());
  }

  // Text, Bar and InstallButton dereference the control directly; each name must exist in the
  // skin's layout.
  std::string Text(const char* control) const { return window->FindControl(control)->GetText(); }
  int Bar() const { return window->FindControl<ui::Progress>("installing_progress")->GetValue(); }
  ui::Button& InstallButton() const { return *window->FindControl<ui::Button>("install_btn"); }

  std::vector<support::Event> EventsOf(const std::string& code) const {
    std::vector<support::Event> out;
    for (const auto& e : events.Events()) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> ElementsOf(const std::string& code) const {
    std::vector<std::string> out;
    // Each impression or click becomes "card/element". at() throws when an event lacks either key.
    for (const auto& e : EventsOf(code)) out.push_back(e.params.at("card_id") + "/" + e.params.at("element_id"));
    return out;
  }
  // A testbed serving a folder of the prefix becomes the backend; null (and a failure)
  // when it cannot start.
  std::unique_ptr<testbed::Testbed> StartBackend() {
    const auto served = prefix.root() / "served";
    std::filesystem::create_directories(served);
    std::string error;
    auto testbed = testbed::Testbed::Start(served, &error);
    EXPECT_TRUE(testbed) << error;
    if (testbed) backend.Set(testbed->Url(""));
    return testbed;
  }

  support::TempPrefix prefix;
  // The feedback group fetch of Run finds no backend.
  support::ScopedEnv backend{"VANTREL_BACKEND_URL", support::DeadUrl()};
  support::ScopedEnv test_backend{"VANTREL_TEST_BACKEND_URL", support::DeadUrl()};
  support::EventRecorder events;
  config::GlobalConfig config;
  // The backend's answer, or the real fetch when `real_details`.
  fetcher::AppDetail detail;
  // false: the fetch lambda answers with `detail`. true: the window's real fetch asks the backend.
  bool real_details = false;
  std::vector<std::string> fetched;
  std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>();
  // The window is held in a shared_ptr because the install task takes it as its notify target.
  std::shared_ptr<wrapper::SdkWindow> window;
};

struct VerbCase {
  const char* name;
  int game_type;
  bool auto_authorize;
  const char* title;
  const char* button;
};

// Gives gtest the case name in failure output instead of the raw struct bytes.
void PrintTo(const VerbCase& c, std::ostream* os) { *os << c.name; }

class SdkVerbTest : public SdkWindowTest, public ::testing::WithParamInterface<VerbCase> {};

TEST_P(SdkVerbTest, TheAppsTypeChoosesTheVerbOfTitleAndButton) {
  const auto& c = GetParam();
  // game_type selects the verb: 0 and 1 read 安装 and 2 and 3 read 运行, per the cases below. The
  // fetched type is also written to config.app_type.
  detail = Detail("Star Chess", c.game_type);
  config.auto_authorize = c.auto_authorize ? 1 : 0;
  Open();

  EXPECT_THAT(fetched, ElementsAre(kApp));
  EXPECT_EQ(window->GetTitle(), "Star Chess");
  EXPECT_EQ(Text("title_label"), c.title);
  EXPECT_EQ(Text("content_label"), "电脑上运行【Star Chess】需由MorluneZonmart提供移动应用引擎服务");
  EXPECT_EQ(Text("app_name_label"), "Star Chess");
  EXPECT_EQ(InstallButton().GetText(), c.button);
  // With auto_authorize the agreement counts as given, so the button starts enabled.
  EXPECT_EQ(InstallButton().IsEnabled(), c.auto_authorize);
  EXPECT_EQ(config.app_type, c.game_type);
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, SdkVerbTest,
    ::testing::Values(VerbCase{"Game", 0, false, "是否安装【Star Chess】", "安装"},
                      VerbCase{"Engine", 1, true, "是否安装【Star Chess】", "安装"},
                      VerbCase{"Applet", 2, false, "是否运行【Star Chess】", "运行"},
                      VerbCase{"AppletAgreedBeforehand", 2, true, "是否运行【Star Chess】", "运行"},
                      VerbCase{"CloudGame", 3, true, "是否运行【Star Chess】", "运行"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkWindowTest, AgreementClickEnablesTheButtonWithTheVerbAndReportsTheSdkPage) {
  detail = Detail("Star Chess", 2);
  Open();
  ASSERT_FALSE(InstallButton().IsEnabled());

  // Click only queues the handler; Drain runs it before the checks.
  ASSERT_EQ(window->Click("authorize_option"), ui::ClickError::None);
  Drain();

  EXPECT_TRUE(InstallButton().IsEnabled());
  EXPECT_EQ(InstallButton().GetText(), "运行");
  EXPECT_EQ(InstallButton().GetNormalImage().file, "img/sdk_confirm_btn_normal.png");
  EXPECT_TRUE(config.agreement_accepted);
  const auto clicks = EventsOf("bx_clck");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].params.at("page_id"), "popup_sdk_install");
  EXPECT_EQ(clicks[0].params.at("card_id"), "install_start_card");
  EXPECT_EQ(clicks[0].params.at("element_id"), "authorize_option");
  EXPECT_EQ(clicks[0].params.at("setup"), "enable");

  // A second click takes the agreement back: the button is disabled again and switches to its
  // disabled image, while the verb stays.
  ASSERT_EQ(window->Click("authorize_option"), ui::ClickError::None);
  Drain();
  EXPECT_FALSE(InstallButton().IsEnabled());
  EXPECT_EQ(InstallButton().GetText(), "运行");
  EXPECT_EQ(InstallButton().GetNormalImage().file, "img/sdk_confirm_btn_disable.png");
  EXPECT_EQ(EventsOf("bx_clck").back().params.at("setup"), "disable");
}

TEST_F(SdkWindowTest, SdkPackagesAndMissingDetailsKeepTheConfiguredName) {
  // An app id with this SDK package prefix is never fetched; the configured display name is used.
  config.app_id = "com.pczonsdk.install.SomeApp";
  config.display_name = "Some App";
  detail = Detail("Never Asked", 2);
  Open();
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(Text("title_label"), "是否安装【Some App】");
  // The first window must close and be released before a second is opened on the same fixture.
  window->ExitTask();
  ASSERT_TRUE(WaitClosed());
  window.reset();

  config.app_id = kApp;
  config.display_name = "";
  // A not-found detail makes the title fall back to the engine service's name and leaves no icon.
  detail = fetcher::AppDetail{};  // not found
  Open();
  EXPECT_THAT(fetched, ElementsAre(kApp));
  EXPECT_EQ(Text("title_label"), "是否安装【MorluneZonmart】");
  EXPECT_EQ(window->IconPath(), "");
}

TEST_F(SdkWindowTest, WithoutAnAppTheContentNamesTheEngineService) {
  config.app_id = "";
  config.display_name = "";
  Open();
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(Text("content_label"), "MorluneZonmart提供移动应用引擎服务，支持在电脑上使用手机软件");
}

struct WeightCase {
  const char* name;
  bool installed;
  int install_priority;
  double weight;
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class SdkWeightTest : public SdkWindowTest, public ::testing::WithParamInterface<WeightCase> {};

// 0.6 only for app install mode on a machine without the product. Every other priority, and an
// installed product, gives the engine the whole bar.
TEST_P(SdkWeightTest, EngineShareOfTheBar) {
  const auto& c = GetParam();
  config.install_priority = c.install_priority;
  Open(c.installed);
  EXPECT_DOUBLE_EQ(window->EngineWeight(), c.weight);
}

INSTANTIATE_TEST_SUITE_P(Weights, SdkWeightTest,
                         ::testing::Values(WeightCase{"EngineOnly", false, 0, 1.0},
                                           WeightCase{"AppInstallMode", false, 1, 0.6},
                                           WeightCase{"OtherPriority", false, 2, 1.0},
                                           WeightCase{"InstalledAppInstallMode", true, 1, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkWindowTest, AppInstallModeGivesTheEngineSixtyAndTheAppTheRest) {
  config.install_priority = 1;
  detail = Detail("Star Chess", 0);
  Open();

  // Engine download at 50% is 0.6 × 50 = 30; at 100% it is 60.
  Deliver(impl::InstallNotice{impl::kStateDownloading, 2, 50.0});
  EXPECT_EQ(Text("installing_precent_label"), "30.00% 正在下载虚拟化组件，请稍候...");
  EXPECT_EQ(Bar(), 30);
  Deliver(impl::InstallNotice{impl::kStateDownloading, 2, 100.0});
  EXPECT_EQ(Text("installing_precent_label"), "60.00% 正在下载虚拟化组件，请稍候...");
  EXPECT_EQ(Bar(), 60);
  // After a download the setup stage leaves the bar where the download took it.
  Deliver(impl::InstallNotice{impl::kStateInstalling, 1, 100.0, 2});
  EXPECT_EQ(Text("installing_precent_label"), "正在安装Zonmart组件，请稍候...");
  EXPECT_EQ(Bar(), 60);

  // In app install mode the engine's completion still launches the store, creates the shortcuts
  // and sets the mark, but the window stays open for the app.
  Deliver(impl::InstallNotice{impl::kStateComplete});
  EXPECT_TRUE(window->IsOpen()) << "the window follows the app download";
  EXPECT_EQ(steps->launches.load(), 1);
  EXPECT_EQ(steps->shortcuts.load(), 1);
  EXPECT_TRUE(base::IsMarkSet(wrapper::kSdkMark));

  struct Step {
    const char* progress;
    const char* text;
    int bar;
  };
  // The app fills the last 40 points: 60 + p × 40, so 0 gives 60, 0.5 gives 80, 0.7 gives 88 and 1
  // gives 100.
  for (const Step& s : {Step{"0", "60.00% 正在下载Star Chess，请稍候...", 60},
                        Step{"0.5", "80.00% 正在下载Star Chess，请稍候...", 80},
                        Step{"0.7", "88.00% 正在下载Star Chess，请稍候...", 88},
                        Step{"1", "100.00% 正在下载Star Chess，请稍候...", 100}}) {
    Deliver(AppState("app_downloading", s.progress));
    EXPECT_EQ(Text("installing_precent_label"), s.text) << s.progress;
    EXPECT_EQ(Bar(), s.bar) << s.progress;
  }
  // Not a number: nothing changes.
  Deliver(AppState("app_downloading", "half"));
  EXPECT_EQ(Text("installing_precent_label"), "100.00% 正在下载Star Chess，请稍候...");

  // A state flagged is_installing_engine, with app_type 2, names the applet component in the text.
  // It still maps 0.25 to 60 + 0.25 × 40 = 70.
  auto engine = AppState("app_downloading", "0.25");
  engine.is_installing_engine = true;
  engine.app_type = 2;
  Deliver(engine);
  EXPECT_EQ(Text("installing_precent_label"), "70.00% 正在下载Zelcha小程序组件，请稍候...");
  EXPECT_EQ(Bar(), 70);

  Deliver(AppState("app_installing"));
  EXPECT_EQ(Text("installing_precent_label"), "正在安装Star Chess，请稍候...");
  EXPECT_EQ(Bar(), 100);
  // While the app installs the close button is hidden.
  EXPECT_FALSE(window->FindControl("close_btn")->IsVisible()) << "closing is blocked while the app installs";
}

TEST_F(SdkWindowTest, WithoutADownloadTheSetupStageMovesTheBar) {
  config.install_priority = 1;
  Open();
  // With no download before it, a setup stage at 50% moves the bar to 0.6 × 50 = 30.
  Deliver(impl::InstallNotice{impl::kStateInstalling, 2, 50.0, 2});
  EXPECT_EQ(Text("installing_precent_label"), "正在安装虚拟化组件，请稍候...");
  EXPECT_EQ(Bar(), 30);
}

TEST_F(SdkWindowTest, StatesOfAnotherAppChangeNothing) {
  config.install_priority = 1;
  detail = Detail("Star Chess", 0);
  Open();
  Deliver(impl::InstallNotice{impl::kStateDownloading, 2, 50.0});
  const std::string before = Text("installing_precent_label");

  // Even failures and the completion of another app must leave the label, the bar, the open window
  // and the close button as they were. No impression may end either.
  for (const char* state : {"app_downloading", "app_download_complete", "app_installing", "app_download_error",
                            "app_download_pause", "vantrel_store_exit", "app_install_complete"}) {
    Deliver(AppState(state, "0.9", "com.example.other"));
    EXPECT_EQ(Text("installing_precent_label"), before) << state;
    EXPECT_EQ(Bar(), 30) << state;
    EXPECT_TRUE(window->IsOpen()) << state;
    EXPECT_TRUE(window->FindControl("close_btn")->IsVisible()) << state;
  }
  EXPECT_TRUE(EventsOf("bx_imp_end").empty());
}

// A failure from the task (a notice code, with its error event) or from the store (an
// app state).
struct FailureCase {
  const char* name;
  int notice;
  const char* state;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SdkFailureTest : public SdkWindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SdkFailureTest, ShowsTheFailureAndStaysOpen) {
  const auto& c = GetParam();
  config.install_priority = 1;
  Open();
  // A store failure is only honoured after the hand-over, and a task failure needs a started
  // install. In both cases the close button is hidden before the failure arrives.
  if (c.state) {
    HandOver();
    Deliver(AppState("app_downloading", "0.5"));
  } else {
    Deliver(impl::InstallNotice{impl::kStateInstallStart});
  }
  ASSERT_FALSE(window->FindControl("close_btn")->IsVisible());

  if (c.state) Deliver(AppState(c.state));
  else Deliver(impl::InstallNotice{c.notice});

  auto* label = window->FindControl<ui::Label>("installing_precent_label");
  EXPECT_EQ(label->GetText(), "安装失败，请重新尝试下载");
  EXPECT_EQ(label->GetTextColor(), ui::Color(0xFFFF0055));
  // The title no longer says the install is under way.
  EXPECT_EQ(Text("title_label"), "【MorluneZonmart】安装失败");
  EXPECT_TRUE(window->IsOpen());
  EXPECT_TRUE(window->FindControl("close_btn")->IsVisible());
  EXPECT_TRUE(window->FindControl("close_btn")->IsEnabled());
  const auto errors = EventsOf("bx_error");
  // Only a task failure reports bx_error; a failure from the store reports none.
  ASSERT_EQ(errors.size(), c.state ? 0u : 1u);
  if (!errors.empty()) {
    EXPECT_EQ(errors[0].params.at("page_id"), "popup_sdk_install");
  }

  // Closing a failed install closes without asking whether to quit it.
  window_test::WindowUser user;
  std::atomic<bool> closed{false};
  // The watcher fails the test if any message box appears before `closed` is set. Setting it after
  // the close lets the watcher stop.
  user.Start([&](window_test::WindowUser& u) { u.FailOnAnyWindow(std::string(wrapper::kMessageBoxClass), closed); });
  ASSERT_EQ(window->Click("close_btn"), ui::ClickError::None);
  EXPECT_TRUE(WaitClosed());
  closed = true;
  user.Join();
  EXPECT_THAT(user.Failures(), ::testing::IsEmpty());
  EXPECT_TRUE(window->Done());
  // No quit confirmation is shown for a failed install.
  EXPECT_THAT(ElementsOf("bx_imp"), ::testing::Not(Contains("quit_install_card/confirm_btn")));
}

INSTANTIATE_TEST_SUITE_P(Failures, SdkFailureTest,
                         ::testing::Values(FailureCase{"TaskFailed", impl::kStateError, nullptr},
                                           FailureCase{"TaskCancelled", impl::kStateCancel, nullptr},
                                           FailureCase{"AppDownloadError", 0, "app_download_error"},
                                           FailureCase{"AppDownloadPaused", 0, "app_download_pause"},
                                           FailureCase{"AppDownloadRemoved", 0, "app_download_removed"},
                                           FailureCase{"StoreExited", 0, "vantrel_store_exit"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdkWindowTest, AppInstallCompleteClosesTheWindow) {
  config.install_priority = 1;
  Open();
  Deliver(impl::InstallNotice{impl::kStateComplete});
  ASSERT_TRUE(window->IsOpen());
  Deliver(AppState("app_installing"));

  // Not drained: WaitClosed runs the loop until the completion has closed the window.
  window->NotifyAppState(AppState("app_install_complete"));
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(window->GetResult(), 1);
  EXPECT_TRUE(window->Done());
  // Closing ends the installing card's impression.
  EXPECT_THAT(ElementsOf("bx_imp_end"), Contains("installing_card/none_element"));
}

TEST_F(SdkWindowTest, CompletionOutsideAppInstallModeStartsTheStoreAndCloses) {
  // Without app install mode, the engine's completion is the end of the run: it launches the
  // store, creates shortcuts, sets the mark and closes.
  Open();
  EXPECT_FALSE(base::IsMarkSet(wrapper::kSdkMark));
  window->Notify(impl::InstallNotice{impl::kStateComplete});
  ASSERT_TRUE(WaitClosed());
  EXPECT_EQ(steps->launches.load(), 1);
  EXPECT_EQ(steps->shortcuts.load(), 1);
  EXPECT_TRUE(base::IsMarkSet(wrapper::kSdkMark));
}

TEST_F(SdkWindowTest, AppletEngineReadyCompletesWithoutStartingTheStore) {
  config.install_priority = 0;
  auto state = AppState("app_download_complete");
  state.engine_name = "ZCApp";
  // The store, asked for the app, reports its applet engine ready.
  steps->on_launch = [&] { window->NotifyAppState(state); };
  // installed = true with priority 0: Run creates the window and asks the store for the app.
  Open(/*installed=*/true, /*create=*/false);
  window->Run();
  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(steps->launches.load(), 1) << "only the app request; the completion starts no store";
  EXPECT_EQ(steps->shortcuts.load(), 1);
  EXPECT_TRUE(base::IsMarkSet(wrapper::kSdkMark));
}

TEST_F(SdkWindowTest, DownloadCompleteOfAnEngineAppSaysTheVirtualizationStarts) {
  config.install_priority = 1;
  detail = Detail("Engine App", 1);
  Open();
  HandOver();
  Deliver(AppState("app_download_complete"));
  EXPECT_EQ(Text("installing_precent_label"), "正在启动虚拟化组件，请稍候...");
  EXPECT_TRUE(window->IsOpen());
}

TEST_F(SdkWindowTest, CancelEndsTheRunFromTheStartCard) {
  Open(/*installed=*/false, /*create=*/false);
  // The user, through the automation channel, while Run holds the UI thread.
  std::thread user([] {
    std::optional<ui::RemoteWindow> remote;
    support::WaitFor([&] { return (remote = ui::FindWindow(std::string(wrapper::kSdkWindowClass))).has_value(); });
    // The click goes through the automation channel because Run keeps the UI thread until the
    // window closes.
    if (remote) ui::AskWindow(remote->socket, {{"op", "click"}, {"control", "cancel_btn"}});
  });
  window->Run();
  user.join();

  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(window->GetResult(), 1);
  EXPECT_EQ(steps->launches.load(), 0);
  EXPECT_THAT(ElementsOf("bx_clck"), ElementsAre("install_start_card/cancel_btn"));
  // Every start-card element shown is recorded as an impression. Closing ends each of them, hence
  // the equal lists below.
  EXPECT_THAT(ElementsOf("bx_imp"), ElementsAre("install_start_card/install_btn", "install_start_card/cancel_btn",
                                                "install_start_card/authorize_option",
                                                "install_start_card/terms_label", "install_start_card/close_btn"));
  EXPECT_EQ(ElementsOf("bx_imp_end"), ElementsOf("bx_imp"));
}

TEST_F(SdkWindowTest, InstalledProductStartsByItselfAndAsksTheStore) {
  config.install_priority = 1;
  // What the store answers to the app request.
  steps->on_launch = [this] {
    window->NotifyAppState(AppState("app_downloading", "0.5"));
    window->NotifyAppState(AppState("app_install_complete"));
  };
  Open(/*installed=*/true, /*create=*/false);
  // An installed product starts without a click. The click is recorded as install_btn with legacy
  // "1", and no task is attached.
  EXPECT_TRUE(window->AutoStart());
  window->Run();

  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(steps->launches.load(), 1);
  EXPECT_EQ(window->Task(), nullptr);
  EXPECT_THAT(ElementsOf("bx_clck"), ElementsAre("install_start_card/install_btn"));
  EXPECT_EQ(EventsOf("bx_clck")[0].params.at("legacy"), "1");
  EXPECT_THAT(ElementsOf("bx_imp"), Contains("installing_card/none_element"));
}

// Run with a real install task on its own thread; only the stages are scripted.
class SdkWindowRunTest : public SdkWindowTest {
 protected:
  // A real Install task with scripted seams and two components, store and engine. `downloader` is
  // a member so a test can replace it before calling AttachTask.
  void AttachTask() {
    task::TaskSeams seams;
    seams.publisher = std::make_shared<task_test::RecordingPublisher>();
    seams.source = std::make_shared<task_test::FixedSource>(
        config, task_test::MakeList({task_test::MakeComponent("store", task::ComponentType::kStore, 10),
                                     task_test::MakeComponent("engine", task::ComponentType::kEngine, 20)}));
    seams.oem_table = std::make_shared<tool::LocalOemTable>();
    seams.downloader = downloader;
    seams.installer = std::make_shared<task_test::ScriptedInstaller>(config);
    seams.registration = std::make_shared<task_test::RecordingRegistration>();
    seams.toast = std::make_shared<task_test::RecordingToast>();
    auto task = std::make_shared<impl::Install>(config, seams);
    task->SetNotifyTarget(window);
    ASSERT_TRUE(window->SetTask(task));
  }

  std::shared_ptr<task_test::ScriptedDownloader> downloader = std::make_shared<task_test::ScriptedDownloader>(config);
};

TEST_F(SdkWindowRunTest, AutoStartRunsTheTaskAndClosesWhenItCompletes) {
  // install_mode 1 starts the task without the agreement click.
  config.install_mode = 1;
  Open(/*installed=*/false, /*create=*/false);
  AttachTask();
  ASSERT_FALSE(HasFatalFailure());

  window->Run();

  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(window->Task()->State(), impl::kStateComplete);
  EXPECT_EQ(config.error_code.load(), 0);
  EXPECT_EQ(steps->launches.load(), 1);
  EXPECT_EQ(steps->shortcuts.load(), 1);
  EXPECT_TRUE(base::IsMarkSet(wrapper::kSdkMark));
  const auto clicks = EventsOf("bx_clck");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].params.at("element_id"), "install_btn");
  EXPECT_EQ(clicks[0].params.at("legacy"), "1");
  EXPECT_TRUE(EventsOf("bx_error").empty());
}

TEST_F(SdkWindowRunTest, PeerStopDuringTheDownloadEndsTheRun) {
  config.install_mode = 1;
  config.sdk_product = "SomeApp";
  // The blocking downloader holds the download until it is stopped. Its `entered` signal tells the
  // peer thread the download has begun.
  downloader = std::make_shared<task_test::ScriptedDownloader>(config, /*succeed=*/true, /*block=*/true);
  Open(/*installed=*/false, /*create=*/false);
  AttachTask();
  ASSERT_FALSE(HasFatalFailure());
  // A stop for another app first: ignored.
  std::thread peer([&] {
    downloader->entered.Wait();
    window->OnUserInstallCtrl({impl::InstallCtrl::kStop, std::string("com.example.other"), std::string("SomeApp")});
    // Only the stop naming kApp cancels the run: one downloader stop, error_code 102, and no
    // launch, shortcut or mark.
    window->OnUserInstallCtrl({impl::InstallCtrl::kStop, std::string(kApp), std::string("SomeApp")});
  });

  window->Run();
  peer.join();

  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(window->Task()->State(), impl::kStateCancel);
  EXPECT_EQ(config.error_code.load(), 102);
  EXPECT_EQ(downloader->stops.load(), 1);
  EXPECT_EQ(steps->launches.load(), 0);
  EXPECT_EQ(steps->shortcuts.load(), 0);
  EXPECT_FALSE(base::IsMarkSet(wrapper::kSdkMark));
}

// A repair an app asked for: the window waits for the agreement like any install, runs
// the repair (the switch back to normal mode) and only then hands over to the store.
TEST_F(SdkWindowRunTest, ARepairRunsAfterTheAgreementAndThenStartsTheStore) {
  Open(/*installed=*/true, /*create=*/false);
  auto registration = std::make_shared<task_test::RecordingRegistration>();
  task::TaskSeams seams;
  seams.publisher = std::make_shared<task_test::RecordingPublisher>();
  seams.registration = registration;
  auto task = std::make_shared<impl::Reinstall>(config, seams);
  task->SetNotifyTarget(window);
  ASSERT_TRUE(window->SetTask(task));
  EXPECT_FALSE(window->AutoStart());
  std::vector<std::string> switched_at_launch;
  // Records the registration journal at launch time, to show the switch had already happened when
  // the store started.
  steps->on_launch = [&] { switched_at_launch = registration->journal.Entries(); };

  window_test::WindowUser user;
  std::atomic<int> launches_before_agreement{-1};
  user.Start([&](window_test::WindowUser& u) {
    const std::string sdk(wrapper::kSdkWindowClass);
    if (!u.Wait(sdk)) return;
    if (!u.UntilText(sdk, "title_label", "是否安装【MorluneZonmart】")) return;
    // Read once the start card shows; it must still be 0, proving no launch happened before the
    // agreement.
    launches_before_agreement = steps->launches.load();
    if (u.Control(sdk, "install_btn").value("enabled", true)) u.Fail("install button enabled before the agreement");
    u.Click(sdk, "authorize_option");
    if (!u.Until(sdk, "install_btn", [](const auto& c) { return c.value("enabled", false); }, "install enabled")) return;
    u.Click(sdk, "install_btn");
  });
  window->Run();
  user.Join();

  EXPECT_THAT(user.Failures(), ::testing::IsEmpty());
  EXPECT_EQ(launches_before_agreement.load(), 0) << "the store started before the repair";
  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(task->State(), impl::kStateComplete);
  EXPECT_EQ(config.error_code.load(), 0);
  EXPECT_THAT(registration->journal.Entries(), ElementsAre("switch 1.0.0.0"));
  EXPECT_THAT(switched_at_launch, ElementsAre("switch 1.0.0.0")) << "the store started before the repair ended";
  EXPECT_EQ(steps->launches.load(), 1);
  EXPECT_EQ(steps->shortcuts.load(), 1);
}

// Until the store has the app, states even of the configured app change nothing; a state
// of another app changes nothing ever.
TEST_F(SdkWindowTest, StatesCountOnlyForTheAppAndOnlyOnceTheStoreHasIt) {
  config.install_priority = 1;
  detail = Detail("Star Chess", 0);
  Open();
  Deliver(impl::InstallNotice{impl::kStateDownloading, 2, 50.0});
  const std::string before = Text("installing_precent_label");
  const auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(Text("installing_precent_label"), before) << what;
    EXPECT_EQ(Bar(), 30) << what;
    EXPECT_TRUE(window->IsOpen()) << what;
    EXPECT_TRUE(window->FindControl("close_btn")->IsVisible()) << what;
  };
  for (const char* state : {"app_downloading", "app_download_complete", "app_installing", "app_download_error",
                            "vantrel_store_exit", "app_install_complete"}) {
    // Before the hand-over, even the configured app's states leave everything as it was, failures
    // and completion included.
    Deliver(AppState(state, "0.9"));
    unchanged(std::string("own app before the hand-over: ") + state);
  }
  HandOver();
  for (const char* state : {"app_downloading", "app_install_complete"}) {
    Deliver(AppState(state, "0.9", "com.example.other"));
    EXPECT_TRUE(window->IsOpen()) << state;
    EXPECT_EQ(Bar(), 30) << "another app: " << state;
  }
  // After the hand-over, our state maps 0.5 to 60 + 0.5 × 40 = 80.
  Deliver(AppState("app_downloading", "0.5"));
  EXPECT_EQ(Bar(), 80);
  window->NotifyAppState(AppState("app_install_complete"));
  EXPECT_TRUE(WaitClosed());
}

// The safety timer is armed each time the close button goes: a store that reports a
// download once more after the first timer and then goes quiet still gets the close
// button back, and with it the window manager's close and Escape.
TEST_F(SdkWindowTest, TheCloseButtonComesBackAfterEveryBlock) {
  // The scale shortens the safety timer so each round's 20 s wait is ample.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.001");
  config.install_priority = 1;
  Open();
  HandOver();
  auto* close = window->FindControl("close_btn");
  const auto back = [&] { return ui::RunMessageLoop([&] { return close->IsVisible() && close->IsEnabled(); }, 20s); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Deliver(AppState("app_downloading", "0.5"));
    ASSERT_FALSE(close->IsVisible());
    // A close while blocked is ignored; only the timer brings the close button back, and it is
    // armed again on each block.
    window->Close();
    Drain();
    ASSERT_TRUE(window->IsOpen()) << "closed while blocked";
    ASSERT_TRUE(back());
  }

  // Escape, then the window manager's close: each asks; the second is confirmed.
  window_test::WindowUser user;
  // The first quit box is cancelled and the second confirmed, so Escape leaves the window open and
  // the window manager's close ends it.
  user.Start([](window_test::WindowUser& u) {
    const std::string box(wrapper::kMessageBoxClass);
    auto first = u.Wait(box);
    if (!first) return;
    u.Click(box, "cancel_btn");
    if (!u.Wait(box, 20s, first->socket.string())) return;
    u.Click(box, "confirm_btn");
  });
  window->GetImpl().OnKey(ui::Key::Escape);
  Drain();
  EXPECT_TRUE(window->IsOpen());
  window->GetImpl().OnCloseRequest();
  EXPECT_TRUE(WaitClosed());
  user.Join();
  EXPECT_THAT(user.Failures(), ::testing::IsEmpty());
  EXPECT_THAT(ElementsOf("bx_clck"), ::testing::IsSupersetOf({"quit_install_card/cancel_btn",
                                                             "quit_install_card/confirm_btn"}));
}

// The install completes while the quit box is open: the box closes with its window as
// cancelled, nothing is quit, and the run ends.
TEST_F(SdkWindowTest, CompletionClosesTheOpenQuitBoxWithItsWindow) {
  Open();
  Deliver(impl::InstallNotice{impl::kStateDownloading, 2, 50.0});
  window_test::WindowUser user;
  user.Start([&](window_test::WindowUser& u) {
    const std::string box(wrapper::kMessageBoxClass);
    if (!u.Wait(box)) return;
    // Completion is sent from the watcher thread while the quit box is open.
    window->Notify(impl::InstallNotice{impl::kStateComplete});
    // A box that outlives its window is answered here, so the test ends either way.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ui::FindWindow(box) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (ui::FindWindow(box)) {
      u.Fail("the quit box outlived its window");
      u.Click(box, "cancel_btn");
    }
  });
  ASSERT_EQ(window->Click("close_btn"), ui::ClickError::None);
  EXPECT_TRUE(WaitClosed());
  user.Join();
  EXPECT_THAT(user.Failures(), ::testing::IsEmpty());
  // The quit box closed together with its window; no window is left.
  EXPECT_TRUE(ui::ListWindows().empty());
  EXPECT_EQ(steps->launches.load(), 1);
  EXPECT_EQ(steps->shortcuts.load(), 1);
  EXPECT_EQ(config.error_code.load(), 0);
  // The quit card's confirm impression ends when the box closes.
  EXPECT_THAT(ElementsOf("bx_imp_end"), Contains("quit_install_card/confirm_btn"));
}

struct IconCase {
  const char* name;
  const char* package;
  bool served;
  bool icon;
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

// The real detail fetch and icon download against the testbed.
class SdkIconTest : public SdkWindowTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(SdkIconTest, TheAppsIconLandsInTheInstallResources) {
  const auto& c = GetParam();
  auto testbed = StartBackend();
  ASSERT_TRUE(testbed);
  const auto* png = ui::CurrentSkin()->Find("img/sdk_zon.png");
  ASSERT_NE(png, nullptr);
  const std::string icon_bytes(png->begin(), png->end());
  // Missing leaves the icon unserved, so the detail points to a URL that yields no image.
  if (c.served) {
    ASSERT_TRUE(testbed->PutFile("icon.png", icon_bytes));
  }
  auto record = testbed::AppRecord(c.package, "Icon App", 0);
  record["icon"] = testbed->Url("/icon.png");
  ASSERT_TRUE(testbed->SetAnswer(std::string(net::kAppDetailPath),
                                 {{"status", 200}, {"body", testbed::AppDetailAnswer({{c.package, record}})}}));
  config.app_id = c.package;
  real_details = true;
  Open();

  EXPECT_EQ(Text("app_name_label"), "Icon App");
  const std::string folder = base::ProductSettings::Get().TempFolder(base::kTempInstallResources);
  // The icon is saved in the install resources folder as "<app id>.png". Ids that would leave the
  // folder or contain a slash get no file at all.
  const std::string expected = folder + "\\" + c.package + ".png";
  if (c.icon) {
    EXPECT_EQ(window->IconPath(), expected);
    const auto host = platform::ToHostPath(expected);
    ASSERT_TRUE(host);
    EXPECT_EQ(support::ReadFile(*host), icon_bytes);
    EXPECT_EQ(window->FindControl("app_label")->GetBkImage().file, expected);
  } else {
    EXPECT_EQ(window->IconPath(), "");
    // Without a saved icon the label keeps the skin's default image.
    EXPECT_EQ(window->FindControl("app_label")->GetBkImage().file, "img/sdk_zon.png");
  }
  // Nothing lands in the folder but the icon of a usable app id.
  std::vector<std::string> files;
  // The folder is listed recursively, so a file written into a subfolder by an id with separators
  // would also show up.
  if (const auto host = platform::ToHostPath(folder); host && std::filesystem::exists(*host)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*host)) {
      files.push_back(entry.path().filename().string());
    }
  }
  if (c.icon) {
    EXPECT_THAT(files, ElementsAre(std::string(c.package) + ".png"));
  } else {
    EXPECT_TRUE(files.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Icons, SdkIconTest,
                         ::testing::Values(IconCase{"Served", "com.example.icon", true, true},
                                           IconCase{"Missing", "com.example.noicon", false, false},
                                           IconCase{"AppIdLeavingTheFolder", "..\\..\\escape", true, false},
                                           IconCase{"AppIdWithSlash", "com/example", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An icon server that answers its headers and holds the image delays the window only
// within the bounds: it opens without the icon and leaves no file.
TEST_F(SdkWindowTest, AHeldIconOpensTheWindowWithoutIt) {
  // The scale shortens the bounds on the held download, so the window opens well within the 20 s
  // checked below.
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  auto testbed = StartBackend();
  ASSERT_TRUE(testbed);
  support::StalledPeer icons(support::StalledPeer::Mode::kHeadersThenHold);
  auto record = testbed::AppRecord("com.example.held", "Held Icon", 0);
  record["icon"] = icons.Url("/icon.png");
  ASSERT_TRUE(testbed->SetAnswer(std::string(net::kAppDetailPath),
                                 {{"status", 200}, {"body", testbed::AppDetailAnswer({{"com.example.held", record}})}}));
  config.app_id = "com.example.held";
  real_details = true;
  const auto started = std::chrono::steady_clock::now();
  Open();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // The stalled server saw exactly one connection; the icon was not fetched again.
  EXPECT_EQ(icons.connections(), 1);
  EXPECT_EQ(Text("app_name_label"), "Held Icon");
  EXPECT_EQ(window->IconPath(), "");
  const auto host = platform::ToHostPath(base::ProductSettings::Get().TempFolder(base::kTempInstallResources) +
                                         "\\com.example.held.png");
  ASSERT_TRUE(host);
  EXPECT_FALSE(std::filesystem::exists(*host));
}

}  // namespace
