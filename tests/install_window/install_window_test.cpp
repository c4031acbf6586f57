// The main installer window on the headless renderer: the test thread is the UI thread
// and drives the window's controls; notices and app states travel the way the task and
// IPC threads send them (posted to the window); boxes and the folder picker are answered
// by a user thread through the automation channel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "impl/install.h"
#include "impl/reinstall.h"
#include "kits/ui/app.h"
#include "kits/ui/controls.h"
#include "kits/ui/skin.h"
#include "kits/ui/window_impl.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "tests/impl/task_test_support.h"
#include "tests/install_window/window_user.h"
#include "tests/support/dead_url.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "tests/support/ui_kit.h"
#include "testbed/client/testbed.h"
#include "tool/local_oem_table.h"
#include "wrapper/install_window.h"
#include "wrapper/message_boxes.h"

namespace {

using namespace task_test;
using namespace std::chrono_literals;
using window_test::WindowUser;

constexpr const char* kDefaultFolder = "C:\\Program Files\\Morlune\\Vantrel";
const std::string kMessageBox(wrapper::kMessageBoxClass);

class RecordingCompletion : public wrapper::CompletionSteps {
 public:
  void LaunchMarket() override { journal.Add("launch"); }
  void CreateShortcutsOnCompletion() override { journal.Add("shortcuts"); }
  Journal journal;
};

std::string Drive(char letter, const std::string& facts) {
  return fmt::format(R"({{"letter":"{}",{}}})", letter, facts);
}

class InstallWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::LoadEmbeddedSkin());
    // C: a rotating NTFS disk, D: a solid-state NTFS disk, E: a USB stick.
    prefix_.WriteMachine(R"({"drives":[)" +
                         Drive('C', R"("file_system":"NTFS","bus":"SATA","solid_state":false)") + "," +
                         Drive('D', R"("file_system":"NTFS","bus":"NVMe","solid_state":true)") + "," +
                         Drive('E', R"("file_system":"exFAT","bus":"USB","solid_state":true,"type":"removable")") +
                         "]}");
    config_.install_directory = kDefaultFolder;
    config_.channel_id = 77;
  }
  void TearDown() override {
    user_.Join();
    ui::App::Get().SetPresentObserver(nullptr);
    window_.reset();
    ui::Shutdown();
    ui::ClearSkin();
    EXPECT_THAT(user_.Failures(), ::testing::IsEmpty());
  }

  std::shared_ptr<wrapper::InstallWindow> MakeWindow(std::shared_ptr<impl::InstallImpl> task = nullptr) {
    wrapper::InstallWindowSeams seams;
    seams.steps = completion_;
    seams.product_complete = [this] { return product_complete_; };
    seams.notice_downloader = [this] {
      completion_->journal.Add("downloader notice");
      return true;
    };
    seams.store_running = [this] { return store_checks_.fetch_add(1) < 2 || store_keeps_running_; };
    seams.exit_once = std::make_shared<std::once_flag>();
    window_ = std::make_shared<wrapper::InstallWindow>(config_, seams);
    if (task) {
      task->SetNotifyTarget(window_);
      window_->SetTask(std::move(task));
    }
    return window_;
  }

  // A real install task over scripted stages: two components, downloads and setups that
  // succeed (or a download that fails).
  std::shared_ptr<impl::Install> MakeTask(bool download_succeeds = true) {
    task::TaskSeams seams;
    seams.publisher = std::make_shared<RecordingPublisher>();
    seams.source = std::make_shared<FixedSource>(
        config_, MakeList({MakeComponent("store", ComponentType::kStore, 10),
                           MakeComponent("engine", ComponentType::kEngine, 20)}));
    seams.oem_table = std::make_shared<tool::LocalOemTable>();
    seams.downloader = std::make_shared<ScriptedDownloader>(config_, download_succeeds);
    seams.installer = std::make_shared<ScriptedInstaller>(config_);
    seams.registration = std::make_shared<RecordingRegistration>();
    return std::make_shared<impl::Install>(config_, seams);
  }

  template <typename T = ui::Control>
  T* Find(const std::string& name) {
    auto* control = window_->FindControl<T>(name);
    EXPECT_TRUE(control) << name;
    return control;
  }
  std::string Text(const std::string& name) { return Find(name)->GetText(); }
  bool Shown(const std::string& name) { return Find(name)->IsShown(); }
  std::string BkImage(const std::string& name) { return Find(name)->GetBkImage().file; }
  std::string NormalImage(const std::string& name) { return Find<ui::Button>(name)->GetNormalImage().file; }
  ui::Size Size() { return window_->GetClientSize(); }

  // Runs the loop until `done` (the bound only stops a broken test).
  static bool Pump(const std::function<bool()>& done) { return ui::RunMessageLoop(done, 20s); }
  // Posts a notice the way the task thread does and waits until the window handled it.
  void Post(impl::InstallNotice notice) {
    window_->Notify(notice);
    Drain();
  }
  void PostState(impl::AppInstallState state) {
    window_->NotifyAppState(std::move(state));
    Drain();
  }
  // Everything posted so far has been handled: a marker posted last is freed once the
  // window has seen it, after every message before it.
  void Drain() {
    struct Marker {
      bool* seen;
      ~Marker() { *seen = true; }
    };
    bool seen = false;
    ASSERT_TRUE(ui::PostMessage(window_->GetId(), ui::Message::With(kMarkerMessage, std::make_unique<Marker>(&seen))));
    ASSERT_TRUE(Pump([&] { return seen; }));
  }

  std::vector<std::string> EventsOf(const std::string& code, const std::string& card = {}) {
    std::vector<std::string> elements;
    for (const auto& e : events_.Events()) {
      if (e.code != code) continue;
      if (!card.empty() && e.params.count("card_id") && e.params.at("card_id") != card) continue;
      elements.push_back(e.params.count("element_id") ? e.params.at("element_id") : std::string());
    }
    return elements;
  }

  static constexpr std::uint32_t kMarkerMessage = ui::kUserMessage + 99;

  // Once the folder picker first shows, types `path` into its path box on the UI thread
  // as a user would, and presses Enter then OK.
  void TypeIntoPickerOnce(std::string path) {
    ui::App::Get().SetPresentObserver([path = std::move(path), typed = false](ui::Window& w) mutable {
      if (typed || w.GetWindowClassName() != ui::kFolderPickerClass) return;
      typed = true;
      w.Click("path_edit");
      while (!w.FindControl("path_edit")->GetText().empty()) w.GetImpl().OnKey(ui::Key::Backspace);
      w.GetImpl().OnTextInput(path);
      w.GetImpl().OnKey(ui::Key::Return);
      w.Click("ok_btn");
    });
  }

  TempPrefix prefix_{"vantrel-window"};
  support::ScopedEnv renderer_{"VANTREL_UI", "headless"};
  support::ScopedEnv scale_{"VANTREL_TIME_SCALE", "0"};
  // The feedback group fetch of each window fails at once.
  support::ScopedEnv backend_{"VANTREL_BACKEND_URL", support::DeadUrl()};
  support::ScopedEnv test_backend_{"VANTREL_TEST_BACKEND_URL", support::DeadUrl()};
  config::GlobalConfig config_;
  EventRecorder events_;
  std::shared_ptr<RecordingCompletion> completion_ = std::make_shared<RecordingCompletion>();
  bool product_complete_ = false;
  std::atomic<int> store_checks_{0};
  std::atomic<bool> store_keeps_running_{false};
  std::shared_ptr<wrapper::InstallWindow> window_;
  WindowUser user_;
};

// The agreement gates the install button; with auto-authorize it starts accepted.
TEST_F(InstallWindowTest, TheAgreementEnablesTheInstallButton) {
  for (const int auto_authorize : {0, 1}) {
    SCOPED_TRACE(auto_authorize);
    config_.auto_authorize = auto_authorize;
    config_.agreement_accepted = false;
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    EXPECT_EQ(window_->CurrentCard(), "install_start_card");
    EXPECT_EQ(Size(), (ui::Size{664, 480}));
    EXPECT_TRUE(Shown("install_start_card"));
    EXPECT_FALSE(Shown("custom_install_card"));
    EXPECT_TRUE(Shown("main_logo_card"));
    EXPECT_FALSE(Shown("app_logo_card"));
    EXPECT_FALSE(Shown("title_tag_label"));
    EXPECT_EQ(Text("install_path_edit"), kDefaultFolder);

    auto* option = Find<ui::Option>("authorize_option");
    auto* button = Find<ui::Button>("install_btn");
    const bool accepted = auto_authorize == 1;
    for (int click = 0; click < 2; ++click) {
      EXPECT_EQ(option->IsSelected(), accepted != (click == 1));
      EXPECT_EQ(button->IsEnabled(), option->IsSelected());
      EXPECT_EQ(button->GetNormalImage().file,
                option->IsSelected() ? "img/main_btn_normal.png" : "img/main_btn_disable.png");
      EXPECT_EQ(button->GetTextColor().argb, option->IsSelected() ? 0xFFFFFFFFu : 0xFFA9A9A9u);
      EXPECT_EQ(window_->Click("authorize_option"), ui::ClickError::None);
      EXPECT_EQ(config_.agreement_accepted, option->IsSelected());
    }
    window_.reset();
    ui::Shutdown();
  }
}

// The custom card opens at 664 x 580, or at 664 x 528 without the location row on a
// repair, and closes back to 664 x 480.
TEST_F(InstallWindowTest, TheCustomCardOpensAndClosesWithItsSizes) {
  struct Case {
    const char* name;
    bool repair;
    ui::Size size;
  };
  for (const Case& c : {Case{"install", false, {664, 580}}, Case{"repair", true, {664, 528}}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<impl::InstallImpl> task;
    if (c.repair) task = std::make_shared<impl::Reinstall>(config_, task::TaskSeams{});
    MakeWindow(task);
    ASSERT_TRUE(window_->Prepare());
    ASSERT_EQ(window_->Click("expand_btn"), ui::ClickError::None);
    EXPECT_EQ(window_->CurrentCard(), "custom_install_card");
    EXPECT_EQ(Size(), c.size);
    EXPECT_TRUE(Shown("custom_install_card"));
    EXPECT_EQ(Shown("browse_layout"), !c.repair);
    EXPECT_EQ(Shown("browse_label"), !c.repair);
    EXPECT_EQ(BkImage("main_card"), "img/bkg_custom_install.png");
    EXPECT_EQ(NormalImage("expand_btn"), "img/expand_up_btn_normal.png");
    EXPECT_EQ(Find<ui::Button>("expand_btn")->GetHotImage().file, "img/expand_up_btn_hover.png");

    ASSERT_EQ(window_->Click("expand_label"), ui::ClickError::None);
    EXPECT_EQ(window_->CurrentCard(), "install_start_card");
    EXPECT_EQ(Size(), (ui::Size{664, 480}));
    EXPECT_FALSE(Shown("custom_install_card"));
    EXPECT_EQ(BkImage("main_card"), "img/bkg_main.png");
    EXPECT_EQ(NormalImage("expand_btn"), "img/expand_down_btn_normal.png");
    window_.reset();
    ui::Shutdown();
  }
  EXPECT_EQ(EventsOf("bx_imp", "custom_install_card").size(), 8u);
  EXPECT_EQ(EventsOf("bx_imp_end", "custom_install_card").size(), 8u);
}

// Download and setup notices: the texts with the component's name, and the bar, with the
// whole bar for the engine (w = 1) or its first 18 % before an app download (w = 0.18).
TEST_F(InstallWindowTest, NoticesShowTheStageAndMoveTheBar) {
  struct Case {
    const char* name;
    int install_priority;
    impl::InstallNotice notice;
    std::string text;
    int bar;
  };
  const std::vector<Case> cases = {
      {"download w=1", 0, {3, 2, 50.0, std::nullopt}, "50.00% 正在下载虚拟化组件，请稍候...", 50},
      {"download w=0.18", 1, {3, 2, 50.0, std::nullopt}, "9.00% 正在下载虚拟化组件，请稍候...", 9},
      {"download without component", 0, {3, std::nullopt, 12.345, std::nullopt}, "12.35% 正在下载Zonmart组件，请稍候...",
       12},
      {"setup w=1", 0, {6, 3, 50.0, 2}, "正在安装Android子系统，请稍候...", 100},
      {"setup w=0.18", 1, {6, 3, 50.0, 2}, "正在安装Android子系统，请稍候...", 18},
      {"unknown code", 0, {4, 2, 70.0, std::nullopt}, "0.00% 正在下载，请稍候...", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.install_priority = c.install_priority;
    config_.install_mode = 1;  // auto start: straight to the installing card
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    ASSERT_EQ(window_->CurrentCard(), "installing_card");
    EXPECT_TRUE(Shown("installing_card"));
    EXPECT_FALSE(Shown("main_display_card"));
    EXPECT_DOUBLE_EQ(window_->EngineWeight(), c.install_priority ? 0.18 : 1.0);
    Post(c.notice);
    EXPECT_EQ(Text("installing_precent_label"), c.text);
    EXPECT_EQ(Find<ui::Progress>("installing_progress")->GetValue(), c.bar);
    window_.reset();
    ui::Shutdown();
  }
}

// A failed or cancelled task: the network text for request, download and answer errors,
// the general one otherwise, both in the failure colour; the error event; the window
// stays on the installing card.
TEST_F(InstallWindowTest, FailuresShowTheirTextInTheFailureColour) {
  struct Case {
    int error_code;
    int notice;
    const char* text;
  };
  const std::vector<Case> cases = {{1, 100, "网络下载失败，请检查网络后重新安装"},
                                   {2, 100, "网络下载失败，请检查网络后重新安装"},
                                   {6, 101, "网络下载失败，请检查网络后重新安装"},
                                   {5, 100, "安装失败，请重试"},
                                   {102, 101, "安装失败，请重试"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_code);
    config_.install_mode = 1;
    config_.error_code = c.error_code;
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    const std::size_t errors = EventsOf("bx_error").size();
    Post({impl::kStateInstallStart});
    Post({c.notice});
    auto* label = Find<ui::Label>("installing_precent_label");
    EXPECT_EQ(label->GetText(), c.text);
    EXPECT_EQ(label->GetTextColor().argb, 0xFFFF0055u);
    EXPECT_EQ(window_->CurrentCard(), "installing_card");
    EXPECT_TRUE(window_->IsOpen());
    // Closing is allowed again after the failure, and closes without asking whether to
    // quit an install that has already failed.
    EXPECT_TRUE(Shown("close_btn"));
    EXPECT_EQ(EventsOf("bx_error").size(), errors + 1);
    std::atomic<bool> closed{false};
    user_.Start([&](WindowUser& u) { u.FailOnAnyWindow(kMessageBox, closed); });
    ASSERT_EQ(window_->Click("close_btn"), ui::ClickError::None);
    EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));
    closed = true;
    user_.Join();
    EXPECT_TRUE(window_->Done());
    window_.reset();
    ui::Shutdown();
  }
}

// While the setups run the window cannot be closed; the safety timer brings the close
// button back even without the setups' end; the close then asks first.
TEST_F(InstallWindowTest, ClosingIsBlockedDuringSetupsUntilTheSafetyTimer) {
  config_.install_mode = 1;
  MakeWindow();
  ASSERT_TRUE(window_->Prepare());
  Post({impl::kStateInstallStart});
  auto* close = Find<ui::Button>("close_btn");
  EXPECT_FALSE(close->IsShown());
  EXPECT_FALSE(close->IsEnabled());
  window_->Close();
  Drain();
  EXPECT_TRUE(window_->IsOpen());

  // The kit's tick of the safety timer.
  window_->SendNotify(close, ui::kNotifyTimer, wrapper::kCloseTimerId);
  EXPECT_TRUE(close->IsShown());
  EXPECT_TRUE(close->IsEnabled());

  // Closing now asks; "cancel" keeps the window, "quit" closes it.
  user_.Start([](WindowUser& u) {
    auto first = u.Wait(kMessageBox);
    if (!first) return;
    if (u.Text(kMessageBox, "title_label") != "退出安装") u.Fail("quit title: " + u.Text(kMessageBox, "title_label"));
    u.Click(kMessageBox, "cancel_btn");
    if (!u.Wait(kMessageBox, 20s, first->socket.string())) return;
    u.Click(kMessageBox, "confirm_btn");
  });
  ASSERT_EQ(window_->Click("close_btn"), ui::ClickError::None);
  Drain();
  EXPECT_TRUE(window_->IsOpen());
  ASSERT_EQ(window_->Click("close_btn"), ui::ClickError::None);
  EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));
  EXPECT_THAT(EventsOf("bx_imp", "quit_install_card"), ::testing::Contains("confirm_btn"));
}

// The carousel: four downloaded images cycle 0, 1, 2, 3, 0 on the timer; with one image
// missing the built-in ones are shown.
TEST_F(InstallWindowTest, TheCarouselCyclesItsPages) {
  const auto served = prefix_.root() / "served";
  std::filesystem::create_directories(served / "img");
  for (int i = 0; i < 4; ++i) support::WriteFile(served / "img" / fmt::format("page_{}.png", i), "png bytes");
  std::string error;
  auto testbed = testbed::Testbed::Start(served, &error);
  ASSERT_TRUE(testbed) << error;

  for (const bool one_missing : {false, true}) {
    SCOPED_TRACE(one_missing);
    config_.install_mode = 1;
    config_.carousel.clear();
    for (int i = 0; i < 4; ++i) {
      const std::string file = one_missing && i == 2 ? "absent.png" : fmt::format("page_{}.png", i);
      config_.carousel.push_back({false, testbed->Url("/img/" + file), {}});
    }
    MakeWindow();
    ASSERT_TRUE(Pump([&] { return window_->CarouselPrepared(); }));
    ASSERT_TRUE(window_->Prepare());
    std::vector<std::string> shown;
    for (int tick = 0; tick <= 4; ++tick) {
      if (tick > 0) window_->SendNotify(Find("installing_card"), ui::kNotifyTimer, wrapper::kCarouselTimerId);
      const int page = tick % 4;
      EXPECT_EQ(window_->CarouselPage(), page);
      shown.push_back(BkImage("display_card"));
      for (int dot = 0; dot < 4; ++dot) {
        EXPECT_EQ(NormalImage(fmt::format("carousel_{}_btn", dot)),
                  dot == page ? "img/carousel_enable_btn.png" : "img/carousel_disable_btn.png");
      }
    }
    for (int tick = 0; tick <= 4; ++tick) {
      const int page = tick % 4;
      if (one_missing) {
        EXPECT_EQ(shown[tick], fmt::format("img/carousel_{}.png", page));
      } else {
        EXPECT_THAT(shown[tick], ::testing::EndsWith(fmt::format("\\77_Vantrel\\carousel_{}.png", page)));
        const auto host = platform::ToHostPath(shown[tick]);
        ASSERT_TRUE(host);
        EXPECT_EQ(support::ReadFile(*host), "png bytes");
      }
    }
    // A dot's click shows its page.
    ASSERT_EQ(window_->Click("carousel_2_btn"), ui::ClickError::None);
    EXPECT_EQ(window_->CarouselPage(), 2);
    window_.reset();
    ui::Shutdown();
  }
}

// The folder button: a folder on a fixed NTFS drive becomes the install folder with
// "Vantrel" added; a slow disk where a fast one is recommended gets the advice; a USB
// drive gets the other advice and the folder stays.
TEST_F(InstallWindowTest, BrowsingChoosesTheInstallFolderAndAdvisesOnTheDrive) {
  struct Case {
    const char* name;
    std::string pick;
    char recommended;
    std::string folder;
    std::string advice_title;  // empty: no box
    std::string advice;
  };
  const std::vector<Case> cases = {
      {"fixed NTFS", "D:\\Games", 0, "D:\\Games\\Vantrel", "", ""},
      {"the recommended disk", "D:\\Games", 'D', "D:\\Games\\Vantrel", "", ""},
      {"slow disk", "C:\\Games", 'D', "C:\\Games\\Vantrel", "安装建议",
       "该目录位于机械硬盘C盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘D盘，以获得更流畅的体验"},
      {"usb drive", "E:\\", 'D', kDefaultFolder, "安装建议",
       "该目录所在的E盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS "
       "格式且为本地硬盘）"},
  };
  for (const char* folder : {"C:\\Games", "D:\\Games"}) {
    ASSERT_TRUE(std::filesystem::create_directories(*platform::ToHostPath(folder)));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.recommended_drive = c.recommended;
    config_.fast_drives = {'D'};
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    ASSERT_EQ(window_->Click("expand_btn"), ui::ClickError::None);
    std::string title, content;
    user_.Start([&](WindowUser& u) {
      if (!u.PickFolder(c.pick) || c.advice_title.empty()) return;
      if (!u.Wait(kMessageBox)) return;
      title = u.Text(kMessageBox, "title_label");
      content = u.Text(kMessageBox, "content_label");
      if (u.Control(kMessageBox, "cancel_btn").value("visible", true)) u.Fail("advice with a cancel button");
      if (u.Text(kMessageBox, "confirm_btn") != "确定") u.Fail("advice button");
      u.Click(kMessageBox, "confirm_btn");
    });
    ASSERT_EQ(window_->Click("browse_btn"), ui::ClickError::None);
    user_.Join();
    EXPECT_EQ(Text("install_path_edit"), c.folder);
    EXPECT_EQ(title, c.advice_title);
    EXPECT_EQ(content, c.advice);
    window_.reset();
    ui::Shutdown();
  }
  EXPECT_THAT(EventsOf("bx_imp", "removeable_tip_card"), ::testing::Contains("confirm_btn"));
  EXPECT_THAT(EventsOf("bx_imp", "install_ssd_tip_card"), ::testing::Contains("confirm_btn"));
}

// The app states the store sends after the engine: the app download fills the rest of
// the bar, the stage texts follow, unknown or malformed states change nothing, and the
// app's end completes the window.
TEST_F(InstallWindowTest, AppStatesFollowTheAppDownload) {
  config_.install_mode = 1;
  config_.install_priority = 1;
  config_.app_id = "com.example.game";
  config_.display_name = "Game";
  config_.app_type = 1;
  config_.pullup_type = 0;
  store_keeps_running_ = true;
  MakeWindow();
  ASSERT_TRUE(window_->Prepare());
  // The engine is installed and the app handed to the store.
  Post({impl::kStateComplete});
  struct Step {
    const char* state;
    const char* progress;
    bool engine;
    std::string text;
    int bar;
  };
  const std::vector<Step> steps = {
      {"app_downloading", "0", false, "18.00% 正在下载Game，请稍候...", 18},
      {"app_downloading", "0.5", true, "59.00% 正在下载虚拟化组件，请稍候...", 59},
      {"app_downloading", "half", false, "59.00% 正在下载虚拟化组件，请稍候...", 59},
      {"app_downloading", "1", false, "100.00% 正在下载Game，请稍候...", 100},
      {"app_something_else", "0", false, "100.00% 正在下载Game，请稍候...", 100},
      {"app_download_complete", "1", false, "正在启动虚拟化组件，请稍候...", 100},
      {"app_installing", "1", false, "正在安装Game，请稍候...", 100},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.state) + " " + step.progress);
    impl::AppInstallState state;
    state.app_id = "com.example.game";
    state.state = step.state;
    state.progress = step.progress;
    state.is_installing_engine = step.engine;
    PostState(state);
    EXPECT_EQ(Text("installing_precent_label"), step.text);
    EXPECT_EQ(Find<ui::Progress>("installing_progress")->GetValue(), step.bar);
  }
  impl::AppInstallState done;
  done.app_id = "com.example.game";
  done.state = "app_install_error";
  window_->NotifyAppState(done);
  ASSERT_TRUE(Pump([&] { return !window_->IsOpen(); }));
  EXPECT_EQ(config_.install_priority, 0);
  EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"downloader notice", "shortcuts"}));
}

// A paused or removed app download, or the store's end, close the window after the
// quit question.
TEST_F(InstallWindowTest, AStoppedAppDownloadAsksToQuit) {
  for (const char* state : {"app_download_pause", "app_download_removed", "vantrel_store_exit"}) {
    SCOPED_TRACE(state);
    config_.install_mode = 1;
    config_.install_priority = 1;
    config_.app_id = "com.example.game";
    config_.display_name = "Game";
    store_keeps_running_ = true;
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    Post({impl::kStateComplete});
    std::string content;
    user_.Start([&](WindowUser& u) {
      if (!u.Wait(kMessageBox)) return;
      content = u.Text(kMessageBox, "content_label");
      u.Click(kMessageBox, "confirm_btn");
    });
    impl::AppInstallState s;
    s.app_id = "com.example.game";
    s.state = state;
    window_->NotifyAppState(s);
    EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));
    user_.Join();
    EXPECT_EQ(content, "确定要退出安装Game程序吗？");
    window_.reset();
    ui::Shutdown();
  }
}

// A whole install with a real task: the agreement, the options, the install button;
// the task's notices carry the window to its completion, which makes the shortcuts,
// starts the store and closes.
TEST_F(InstallWindowTest, AnInstallRunsToCompletionAndCloses) {
  config_.pullup_type = 1;
  auto task = MakeTask();
  MakeWindow(task);
  ASSERT_TRUE(window_->Prepare());
  ASSERT_EQ(window_->Click("install_btn"), ui::ClickError::ControlDisabled);
  ASSERT_EQ(window_->Click("authorize_option"), ui::ClickError::None);
  ASSERT_EQ(window_->Click("expand_btn"), ui::ClickError::None);
  ASSERT_EQ(window_->Click("desktop_link_option"), ui::ClickError::None);
  ASSERT_EQ(window_->Click("auto_start_option"), ui::ClickError::None);
  EXPECT_EQ(config_.create_desktop_link, 0);
  EXPECT_TRUE(config_.desktop_option_touched);
  EXPECT_EQ(config_.auto_start_market, 0);
  ASSERT_EQ(window_->Click("install_btn"), ui::ClickError::None);
  EXPECT_EQ(Size(), (ui::Size{664, 480}));
  EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));

  EXPECT_EQ(task->State(), impl::kStateComplete);
  EXPECT_EQ(config_.error_code.load(), 0);
  EXPECT_EQ(config_.create_start_menu_link, 1);
  EXPECT_EQ(config_.create_desktop_link, 0);
  EXPECT_EQ(config_.auto_start_market, 0);
  EXPECT_EQ(config_.install_directory, kDefaultFolder);
  EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"shortcuts", "launch"}));
  EXPECT_THAT(EventsOf("bx_clck"), ::testing::IsSupersetOf({"authorize_option", "expand_btn", "desktop_link_option",
                                                            "auto_start_option", "install_btn", "complete_btn"}));
  EXPECT_THAT(EventsOf("bx_imp", "install_complete_card"), ::testing::ElementsAre("close_btn", "mini_btn", "complete_btn"));
}

// An installed and intact product completes at once: no window is shown, no task runs.
TEST_F(InstallWindowTest, AnInstalledProductCompletesWithoutShowingTheWindow) {
  product_complete_ = true;
  auto task = MakeTask();
  MakeWindow(task);
  EXPECT_FALSE(window_->Prepare());
  EXPECT_FALSE(window_->IsOpen());
  EXPECT_EQ(task->State(), impl::kStateIdle);
  EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"shortcuts", "launch"}));
  EXPECT_THAT(EventsOf("bx_imp", "install_start_card"), ::testing::IsEmpty());
}

// In app install mode the engine's completion hands the app to the store and waits for
// the store to end before the window completes.
TEST_F(InstallWindowTest, AppInstallModeWaitsForTheStoreAfterTheEngine) {
  config_.install_mode = 1;
  config_.install_priority = 1;
  config_.app_id = "com.example.game";
  config_.pullup_type = 0;
  MakeWindow();
  ASSERT_TRUE(window_->Prepare());
  Post({impl::kStateComplete});
  EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"downloader notice"}));
  EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));
  EXPECT_EQ(store_checks_.load(), 3);  // running, running, gone
  EXPECT_EQ(config_.install_priority, 0);
  EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"downloader notice", "shortcuts"}));
}

// An app's own installer shows the app, and its install button leaves room for the app
// icon drawn in its image; a plain or SDK-made installer shows the store.
TEST_F(InstallWindowTest, AnAppRequestShowsTheAppOnTheStartCard) {
  struct Case {
    const char* name;
    std::string app_id;
    std::string source_trace;
    bool app_view;
  };
  const std::vector<Case> cases = {{"plain", "", "", false},
                                   {"app request", "com.example.game", "", true},
                                   {"made by the SDK", "com.example.game", "PczonSdk", false},
                                   {"SDK install id", "com.pczonsdk.install.x", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.app_id = c.app_id;
    config_.source_trace = c.source_trace;
    config_.display_name = c.app_id.empty() ? "" : "Game";
    config_.auto_authorize = 1;
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    EXPECT_EQ(Shown("app_logo_card"), c.app_view);
    EXPECT_EQ(Shown("main_logo_card"), !c.app_view);
    auto* button = Find<ui::Button>("install_btn");
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(button->GetNormalImage().file, c.app_view ? "img/main_app_btn_normal.png" : "img/main_btn_normal.png");
    if (c.app_view) {
      EXPECT_EQ(Text("app_install_name_label"), "Game");
      EXPECT_EQ(Text("app_install_tips_label"), "安装MorluneZonmart，在电脑端使用Game");
      EXPECT_EQ(button->GetTextPadding(), (ui::Padding{25, 0, 0, 0}));
      ASSERT_EQ(window_->Click("authorize_option"), ui::ClickError::None);
      EXPECT_EQ(button->GetNormalImage().file, "img/main_app_btn_disable.png");
      ASSERT_EQ(window_->Click("authorize_option"), ui::ClickError::None);
      const auto png = window_->ScreenshotPng();
      EXPECT_TRUE(support::WriteFile(std::filesystem::path(VANTREL_SCREENSHOT_DIR) / "main_window" / "app_start_card.png",
                                     std::string(png.begin(), png.end())));
    }
    window_.reset();
    ui::Shutdown();
  }
}

// A component list that is held until the test lets it go: the manifest request in
// progress.
class HeldSource : public task::ComponentSource {
 public:
  explicit HeldSource(task::ClientUpdateInfo list) : list_(std::move(list)) {}
  std::optional<task::ClientUpdateInfo> ObtainComponentList() override {
    entered.Open();
    release.Wait();
    return list_;
  }
  Gate entered;
  Gate release;

 private:
  task::ClientUpdateInfo list_;
};

// During the manifest request the store sends "app_install_complete", for another app and
// for the configured one (which the store does not have yet): neither acts on the window;
// the install goes on to its own completion.
TEST_F(InstallWindowTest, AppStatesBeforeTheHandOverChangeNothingDuringTheManifestRequest) {
  config_.install_mode = 1;
  config_.app_id = "com.example.game";
  config_.pullup_type = 0;
  auto source = std::make_shared<HeldSource>(MakeList({MakeComponent("store", ComponentType::kStore, 10),
                                                       MakeComponent("engine", ComponentType::kEngine, 20)}));
  task::TaskSeams seams;
  seams.publisher = std::make_shared<RecordingPublisher>();
  seams.source = source;
  seams.oem_table = std::make_shared<tool::LocalOemTable>();
  seams.downloader = std::make_shared<ScriptedDownloader>(config_);
  seams.installer = std::make_shared<ScriptedInstaller>(config_);
  seams.registration = std::make_shared<RecordingRegistration>();
  auto task = std::make_shared<impl::Install>(config_, seams);
  MakeWindow(task);
  user_.Start([&](WindowUser&) {
    source->entered.Wait();
    for (const char* app : {"com.example.other", "com.example.game"}) {
      impl::AppInstallState state;
      state.app_id = app;
      state.state = "app_install_complete";
      state.progress = "1";
      window_->NotifyAppState(state);
    }
    // Freed once the window has handled everything before it (or dropped with the
    // window): only then does the manifest request answer.
    struct Release {
      HeldSource* source;
      ~Release() { source->release.Open(); }
    };
    if (!ui::PostMessage(window_->GetId(), ui::Message::With(kMarkerMessage, std::make_unique<Release>(Release{source.get()})))) {
      source->release.Open();
    }
  });
  ASSERT_TRUE(window_->Prepare());
  EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));
  user_.Join();

  EXPECT_EQ(task->State(), impl::kStateComplete);
  EXPECT_EQ(config_.error_code.load(), 0);
  EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"shortcuts"}));
}

// The install completes while a box of the window is open: the box closes with its window
// (as cancelled, so nothing is quit), the completion runs once and no window is left.
TEST_F(InstallWindowTest, CompletionWhileABoxIsOpenClosesTheBoxWithItsWindow) {
  struct Case {
    const char* control;
    std::string box;
    const char* card;
  };
  const std::vector<Case> cases = {{"close_btn", kMessageBox, "quit_install_card"},
                                   {"feedback_label", std::string(wrapper::kFeedbackBoxClass),
                                    "install_feedback_tip_card"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    config_.install_mode = 1;
    config_.pullup_type = 1;
    completion_ = std::make_shared<RecordingCompletion>();
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    const std::size_t box_ends = EventsOf("bx_imp_end", c.card).size();
    user_.Start([&](WindowUser& u) {
      if (!u.Wait(c.box)) return;
      window_->Notify(impl::InstallNotice{impl::kStateComplete});
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (ui::FindWindow(c.box) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
      if (ui::FindWindow(c.box)) {
        u.Fail("the box outlived its window");
        u.Click(c.box, "close_btn");
      }
    });
    ASSERT_EQ(window_->Click(c.control), ui::ClickError::None);
    EXPECT_TRUE(Pump([&] { return !window_->IsOpen(); }));
    user_.Join();
    EXPECT_TRUE(ui::ListWindows().empty());
    EXPECT_EQ(config_.error_code.load(), 0);
    EXPECT_EQ(completion_->journal.Entries(), (std::vector<std::string>{"shortcuts", "launch"}));
    EXPECT_GT(EventsOf("bx_imp_end", c.card).size(), box_ends) << "the box's impression never ended";
    window_.reset();
    ui::Shutdown();
  }
}

// A chosen folder that cannot take the install is refused with its reason: one that
// cannot be made or written gets a box that offers to choose again; a drive the machine
// lacks or a file typed into the picker gets its answer in the picker, and nothing is
// made for them.
TEST_F(InstallWindowTest, AFolderThatCannotTakeTheInstallIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string typed;       // typed into the picker
    std::string picker_tip;  // the picker's answer; empty: it accepts
    std::string box_text;    // the refusal box; empty: none
    bool choose_again;       // then D:\Games is chosen
  };
  const std::vector<Case> cases = {
      {"read-only folder", "D:\\ReadOnly", "", "该目录为只读或没有写入权限，请重新选择安装位置", true},
      {"folder that cannot be made", "D:\\notes.txt\\Games", "", "无法在该位置创建文件夹，请重新选择安装位置", false},
      {"drive the machine lacks", "Q:\\Games", "Q盘不存在", "", false},
      {"a file", "D:\\notes.txt", "不是文件夹", "", false},
  };
  ASSERT_TRUE(std::filesystem::create_directories(*platform::ToHostPath("D:\\Games")));
  const auto read_only = *platform::ToHostPath("D:\\ReadOnly");
  ASSERT_TRUE(std::filesystem::create_directories(read_only));
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                              std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  ASSERT_TRUE(support::WriteFile(*platform::ToHostPath("D:\\notes.txt"), "notes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeWindow();
    ASSERT_TRUE(window_->Prepare());
    ASSERT_EQ(window_->Click("expand_btn"), ui::ClickError::None);
    TypeIntoPickerOnce(c.typed);
    const std::string picker(ui::kFolderPickerClass);
    const std::string shots = std::string(VANTREL_SCREENSHOT_DIR) + "/main_window/";
    std::string tip, box_text, title;
    user_.Start([&](WindowUser& u) {
      if (!c.picker_tip.empty()) {
        if (!u.Wait(picker)) return;
        if (!u.Until(picker, "tip_label", [](const auto& t) { return !t.value("text", "").empty(); }, "picker tip")) return;
        tip = u.Text(picker, "tip_label");
        if (std::string(c.name) == "drive the machine lacks") u.Screenshot(picker, shots + "picker_missing_drive.png");
        u.Click(picker, "cancel_btn");
        return;
      }
      if (!u.Wait(kMessageBox)) return;
      title = u.Text(kMessageBox, "title_label");
      box_text = u.Text(kMessageBox, "content_label");
      if (std::string(c.name) == "read-only folder") u.Screenshot(kMessageBox, shots + "folder_read_only.png");
      u.Click(kMessageBox, c.choose_again ? "confirm_btn" : "cancel_btn");
      if (!c.choose_again) return;
      // The picker opens again where the refused folder was; up to the drives.
      if (!u.Wait(picker)) return;
      u.Click(picker, "up_btn");
      if (!u.UntilText(picker, "path_edit", "D:\\")) return;
      u.Click(picker, "up_btn");
      if (!u.UntilText(picker, "path_edit", "")) return;
      u.PickFolder("D:\\Games");
    });
    ASSERT_EQ(window_->Click("browse_btn"), ui::ClickError::None);
    user_.Join();
    ui::App::Get().SetPresentObserver(nullptr);
    EXPECT_EQ(tip, c.picker_tip);
    EXPECT_EQ(box_text, c.box_text);
    if (!c.box_text.empty()) {
      EXPECT_EQ(title, "选择安装位置");
    }
    EXPECT_EQ(Text("install_path_edit"), c.choose_again ? "D:\\Games\\Vantrel" : kDefaultFolder);
    window_.reset();
    ui::Shutdown();
  }
  EXPECT_FALSE(std::filesystem::exists(platform::DriveFolder('Q'))) << "a folder was made for a missing drive";
  EXPECT_THAT(EventsOf("bx_imp", "install_path_tip_card"), ::testing::Contains("confirm_btn"));
}

// Closing ends the run within seconds while the feedback-group backend never answers and
// the carousel server holds its images: the fetches are stopped, not waited out (each
// would hold for 15 s without a byte, and the time-outs retry).
TEST_F(InstallWindowTest, ClosingEndsTheRunWithinSecondsWhileItsFetchesHang) {
  support::StalledPeer backend(support::StalledPeer::Mode::kSilent);
  support::StalledPeer images(support::StalledPeer::Mode::kHeadersThenHold);
  backend_.Set(backend.Url(""));
  config_.carousel.clear();
  for (int i = 0; i < 4; ++i) config_.carousel.push_back({false, images.Url(fmt::format("/page_{}.png", i)), {}});
  MakeWindow();
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> confirmed{0};
  user_.Start([&](WindowUser& u) {
    if (!u.Wait(std::string(wrapper::kInstallWindowClass))) return;
    // Both fetches are under way and held before the window closes.
    const auto deadline = Clock::now() + 20s;
    while ((backend.connections() == 0 || images.connections() == 0) && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (backend.connections() == 0 || images.connections() == 0) u.Fail("the fetches never reached their servers");
    u.Click(std::string(wrapper::kInstallWindowClass), "close_btn");
    if (!u.Wait(kMessageBox)) return;
    confirmed = Clock::now().time_since_epoch().count();
    u.Click(kMessageBox, "confirm_btn");
  });

  window_->Run();
  window_.reset();
  const auto ended = Clock::now();
  user_.Join();

  ASSERT_NE(confirmed.load(), 0);
  EXPECT_LT(ended - Clock::time_point(Clock::duration(confirmed.load())), 5s);
  EXPECT_FALSE(ui::FindWindow(std::string(wrapper::kInstallWindowClass)));
}

}  // namespace
