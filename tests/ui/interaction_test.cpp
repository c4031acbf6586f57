// The four windows driven through the automation channel, the way the GUI tests and the
// demo drive them: a helper thread plays the user while the UI thread runs the windows.
// The same tests run on the headless renderer (ui_tests) and on SDL under a private X
// server (ui_gui_tests); both keep their screenshots in the artefact folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <SDL.h>
#include <SDL_image.h>

#include "kits/ui/automation.h"
#include "kits/ui/folder_picker.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"
#include "tests/ui/sample_windows.h"
#include "kits/ui/window_impl.h"
#include "tests/ui/ui_test_renderer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// VANTREL_UI_SCREENSHOTS overrides the build's folder when set and non-empty; each renderer gets
// its own subfolder, and a failure to create it is left to the write that follows.
std::filesystem::path ScreenshotFolder() {
  const char* env = std::getenv("VANTREL_UI_SCREENSHOTS");
  std::filesystem::path folder = env && *env ? env : VANTREL_SCREENSHOT_DIR;
  folder /= VANTREL_UI_TEST_RENDERER;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// The user's side: every step through the channel, failures collected for the test.
class Driver {
 public:
  // Polls the window listing every 20 ms; a miss after the limit is recorded as a failure and
  // returned as nullopt.
  std::optional<ui::RemoteWindow> Wait(const std::string& class_name, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto window = ui::FindWindow(class_name)) return window;
      std::this_thread::sleep_for(20ms);
    }
    Fail("no window " + class_name);
    return std::nullopt;
  }

  // The window is looked up again for each request, so it goes to whichever window of that class
  // is listed now; with none listed, the answer carries only the error text.
  ui::AutomationAnswer Ask(const std::string& class_name, json request) {
    auto window = ui::FindWindow(class_name);
    if (!window) {
      ui::AutomationAnswer none;
      none.error = "no window " + class_name;
      return none;
    }
    return ui::AskWindow(window->socket, request);
  }

  // Records a failure when the window refuses the click or cannot be reached.
  void Click(const std::string& class_name, const std::string& control) {
    auto answer = Ask(class_name, {{"op", "click"}, {"control", control}});
    if (!answer.ok) Fail("click " + control + ": " + answer.error);
  }

  // The opposite of Click: a refusal is expected, and its text is returned for the caller to
  // compare.
  std::string Refusal(const std::string& class_name, const std::string& control) {
    auto answer = Ask(class_name, {{"op", "click"}, {"control", control}});
    if (answer.ok) Fail("click " + control + " was taken");
    return answer.error;
  }

  // The body of a text request, the control's description with the enabled, visible, selected,
  // text and value fields these tests read.
  json Control(const std::string& class_name, const std::string& control) {
    return Ask(class_name, {{"op", "text"}, {"control", control}}).body;
  }

  // Polls until the control's description satisfies `check`.
  bool Until(const std::string& class_name, const std::string& control, const std::function<bool(const json&)>& check,
             const std::string& what) {
    // Gives each condition 10 s, asking again every 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check(Control(class_name, control))) return true;
      std::this_thread::sleep_for(10ms);
    }
    Fail("never: " + what);
    return false;
  }

  void Screenshot(const std::string& class_name, const std::string& name) {
    auto answer = Ask(class_name, {{"op", "screenshot"}});
    // A PNG starts with a fixed eight-byte signature whose second byte is P, so this catches an
    // empty or non-PNG answer.
    if (!answer.ok || answer.png.size() < 8 || answer.png[1] != 'P') {
      Fail("screenshot " + name + ": " + answer.error);
      return;
    }
    const std::filesystem::path file = ScreenshotFolder() / (name + ".png");
    // On the user's thread: the failure is reported with the others once the window closed.
    if (!support::WriteFile(file, std::string(answer.png.begin(), answer.png.end()))) {
      Fail("screenshot " + name + ": cannot write " + file.string());
    }
  }

  // Fail is called from the user thread and Failures from the test thread, so both take the mutex;
  // Failures hands back a copy.
  void Fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(text);
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

// The pixel at (x, y) of a PNG as 0xAARRGGBB; 0 when it cannot be read.
std::uint32_t PngPixel(const std::vector<std::uint8_t>& png, int x, int y) {
  SDL_Surface* loaded = IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1);
  if (!loaded) return 0;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!argb) return 0;
  std::uint32_t pixel = 0;
  // Coordinates outside the image also yield 0.
  if (x >= 0 && y >= 0 && x < argb->w && y < argb->h) {
    pixel = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch)[x];
  }
  SDL_FreeSurface(argb);
  return pixel;
}

class InteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = std::make_unique<support::UiTestRenderer>();
    // When the renderer under test is unavailable the test is skipped before any window is made.
    if (!renderer_->ok()) GTEST_SKIP() << renderer_->why();
    ASSERT_TRUE(support::LoadEmbeddedSkin());
  }
  void TearDown() override {
    ui::Shutdown();
    ui::ClearSkin();
    renderer_.reset();
  }

  // Runs the driver on its own thread while the UI thread runs `window` until it closes.
  void Play(ui::Window& window, const std::function<void(Driver&)>& script) {
    // The driver outlives the user thread, which is joined before its failures are read.
    Driver driver;
    std::thread user([&] {
      script(driver);
      // Whatever happened, the window must end so the test does.
      ui::PostMessage(window.GetId(), ui::Message(kQuit, 0, 0));
    });
    // Runs the UI on this thread until the window closes or 60 s pass; the quit message the user
    // thread posts ends it even when the script stops early.
    const bool closed = ui::RunMessageLoop([&] { return !window.IsOpen(); }, 60s);
    user.join();
    // Failures become test failures only here, on the test thread, after the join.
    for (const auto& failure : driver.Failures()) ADD_FAILURE() << failure;
    EXPECT_TRUE(closed) << "the window did not close";
  }

  // Must equal the id Quittable checks for, ui::kUserMessage + 99.
  static constexpr std::uint32_t kQuit = ui::kUserMessage + 99;
  support::TempPrefix prefix_{"vantrel-ui"};
  std::unique_ptr<support::UiTestRenderer> renderer_;
};

// Closes the window when the script is over, unless the script closed it.
template <typename Base>
class Quittable : public Base {
 public:
  using Base::Base;
  std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override {
    if (message.id == ui::kUserMessage + 99) {
      handled = true;
      // A window closed by the quit message reports result 1.
      this->Close(1);
      return 0;
    }
    return Base::HandleCustomMessage(message, handled);
  }
};

TEST_F(InteractionTest, MainWindowFromAgreementToInstallingAndQuit) {
  Quittable<sample::MainWindow> main(60);
  ASSERT_TRUE(main.Create(nullptr, "MorluneZonmart"));
  EXPECT_EQ(ui::RendererName(), VANTREL_UI_TEST_RENDERER);
  main.CenterWindow();
  main.ShowWindow(true);
  Play(main, [](Driver& d) {
    auto window = d.Wait("vantrel_install");
    if (!window) return;
    // The main window starts at 664 by 480, visible and titled as created.
    if (window->width != 664 || window->height != 480 || !window->visible || window->title != "MorluneZonmart") {
      d.Fail("window info " + std::to_string(window->width) + "x" + std::to_string(window->height));
    }
    d.Screenshot("vantrel_install", "main_start");
    // Before agreeing, the install button is disabled and the browse button hidden, and the
    // channel refuses clicks on both with these exact texts.
    if (d.Refusal("vantrel_install", "install_btn") != "the control is disabled") d.Fail("disabled button refusal");
    if (d.Refusal("vantrel_install", "browse_btn") != "the control is hidden") d.Fail("hidden button refusal");
    d.Click("vantrel_install", "authorize_option");
    // The click's answer can come before the UI has finished reacting, so each effect is polled
    // with Until.
    d.Until("vantrel_install", "install_btn", [](const json& c) { return c.value("enabled", false); }, "install enabled");
    d.Until("vantrel_install", "authorize_option", [](const json& c) { return c["selected"] == true; }, "agreed");
    d.Screenshot("vantrel_install", "main_agreed");

    d.Click("vantrel_install", "expand_btn");
    d.Until("vantrel_install", "custom_install_card", [](const json& c) { return c.value("visible", false); }, "custom");
    // Opening the custom card grows the window to 580 pixels high.
    if (ui::FindWindow("vantrel_install")->height != 580) d.Fail("custom card height");
    d.Screenshot("vantrel_install", "main_custom");
    d.Click("vantrel_install", "desktop_link_option");
    d.Until("vantrel_install", "desktop_link_option", [](const json& c) { return c["selected"] == false; }, "unticked");
    d.Click("vantrel_install", "expand_label");
    d.Until("vantrel_install", "custom_install_card", [](const json& c) { return !c.value("visible", true); }, "back");

    d.Click("vantrel_install", "install_btn");
    // After install starts, the progress bar shows 50 and the label shows the matching percentage
    // text.
    d.Until("vantrel_install", "installing_progress", [](const json& c) { return c["value"] == 50; }, "progress 50");
    d.Until("vantrel_install", "installing_precent_label",
            [](const json& c) { return c.value("text", "") == "50.00% 正在下载虚拟化组件，请稍候..."; }, "progress text");
    d.Screenshot("vantrel_install", "main_installing");
    d.Click("vantrel_install", "carousel_2_btn");
    d.Screenshot("vantrel_install", "main_carousel_2");

    d.Click("vantrel_install", "feedback_label");
    if (!d.Wait("vantrel_install_feedback_box")) return;
    d.Screenshot("vantrel_install_feedback_box", "feedback_box");
    // While the feedback box is open, the main window refuses clicks with a text naming its
    // message box.
    if (d.Refusal("vantrel_install", "close_btn").find("disabled while its message box") == std::string::npos) {
      d.Fail("parent refusal while the box is open");
    }
    d.Click("vantrel_install_feedback_box", "forum_btn");

    // The quit box opens twice: the first is cancelled, the second confirmed, which ends the main
    // window.
    d.Click("vantrel_install", "close_btn");
    if (!d.Wait("vantrel_install_messagebox")) return;
    d.Screenshot("vantrel_install_messagebox", "messagebox_quit");
    d.Click("vantrel_install_messagebox", "cancel_btn");
    d.Until("vantrel_install", "close_btn", [](const json& c) { return c.value("enabled", false); }, "main usable");
    d.Click("vantrel_install", "close_btn");
    if (!d.Wait("vantrel_install_messagebox")) return;
    d.Click("vantrel_install_messagebox", "confirm_btn");
  });
  // The results of the feedback box closed through forum_btn, the cancelled quit box and the
  // confirmed one, in that order.
  EXPECT_EQ(main.box_results, (std::vector<int>{2, 2, 1}));
  EXPECT_FALSE(ui::FindWindow("vantrel_install"));  // its socket went with it
}

TEST_F(InteractionTest, SdkWindowAgreesAndInstalls) {
  Quittable<sample::SdkWindow> sdk;
  ASSERT_TRUE(sdk.Create(nullptr, "星际农场"));
  sdk.CenterWindow();
  sdk.ShowWindow(true);
  Play(sdk, [](Driver& d) {
    if (!d.Wait("vantrel_install_sdk")) return;
    d.Screenshot("vantrel_install_sdk", "sdk_start");
    d.Click("vantrel_install_sdk", "authorize_option");
    d.Until("vantrel_install_sdk", "install_btn", [](const json& c) { return c.value("enabled", false); }, "enabled");
    d.Screenshot("vantrel_install_sdk", "sdk_agreed");
    d.Click("vantrel_install_sdk", "install_btn");
    d.Until("vantrel_install_sdk", "installing_card", [](const json& c) { return c.value("visible", false); }, "installing");
    d.Screenshot("vantrel_install_sdk", "sdk_installing");
    d.Click("vantrel_install_sdk", "close_btn");
  });
  // The close button ends the SDK window with result 2.
  EXPECT_EQ(sdk.GetResult(), 2);
}

TEST_F(InteractionTest, MessageBoxWithOneButtonOrNone) {
  Quittable<support::TestWindow> owner("test_owner", "vantre_install_messagebox.xml");
  ASSERT_TRUE(owner.Create(nullptr, "owner", true));
  std::vector<int> results;
  owner.on_message = [&](ui::Message& m, bool& handled) {
    // Only the message posted below opens the boxes, from inside the loop Play runs, so each Show
    // runs its own modal loop there.
    if (m.id != ui::kUserMessage + 1) return;
    handled = true;
    // With an empty cancel text the box shows only its confirm button.
    results.push_back(sample::MessageBox::Show(&owner, "安装建议",
                                               "该目录所在的E盘是移动硬盘或者不是 NTFS 格式分区，可能会导致安装失败，"
                                               "建议选择其他硬盘分区（NTFS 格式且为本地硬盘）",
                                               "确定", ""));
    results.push_back(sample::MessageBox::Show(&owner, "下载提示", "检测到有另一安装进程运行中。", "", ""));
  };
  // Posted before Play so the boxes open once the UI loop runs.
  owner.PostMessage(ui::kUserMessage + 1);
  Play(owner, [](Driver& d) {
    auto first = d.Wait("vantrel_install_messagebox");
    if (!first) return;
    // Lists every control of the box to check that cancel_btn is not visible.
    auto answer = ui::AskWindow(first->socket, {{"op", "controls"}});
    for (const auto& c : answer.body["controls"]) {
      if (c["name"] == "cancel_btn" && c["visible"] == true) d.Fail("cancel shown without a text");
    }
    d.Screenshot("vantrel_install_messagebox", "messagebox_single");
    d.Click("vantrel_install_messagebox", "confirm_btn");
    // The second box has no buttons: only its close button ends it.
    std::optional<ui::RemoteWindow> second;
    // The first box may still be listed just after its confirm, so the wait is for a box on a
    // different socket, up to about 5 s.
    for (int i = 0; i < 500 && !(second && second->socket != first->socket); ++i) {
      std::this_thread::sleep_for(10ms);
      second = ui::FindWindow("vantrel_install_messagebox");
    }
    // Fail returns void, so its result can be returned from the script.
    if (!second || second->socket == first->socket) return d.Fail("no second box");
    if (d.Refusal("vantrel_install_messagebox", "confirm_btn") != "the control is hidden") d.Fail("hidden confirm");
    d.Screenshot("vantrel_install_messagebox", "messagebox_none");
    d.Click("vantrel_install_messagebox", "close_btn");
  });
  // Confirm on the first box gives 1; the close button on the buttonless box gives 8.
  EXPECT_EQ(results, (std::vector<int>{1, 8}));
}

}  // namespace

namespace {

// An owner that closes while its box is open takes the box with it: the box goes first,
// with the answer it gives to a closing owner, its modal loop ends and no window is left.
// On SDL the owner is not raised on the box's way out, so nothing is sent to a window
// about to go.
TEST_F(InteractionTest, ClosingAnOwnerClosesItsOpenBoxFirst) {
  class Box : public sample::MessageBox {
   public:
    using sample::MessageBox::MessageBox;
    // The answer this box gives when its owner closes under it, checked below.
    int ResultWhenOwnerCloses() const override { return 2; }
  };
  Quittable<support::TestWindow> owner("test_owner", "vantre_install_messagebox.xml");
  ASSERT_TRUE(owner.Create(nullptr, "owner", true));
  int answer = -1;
  owner.on_message = [&](ui::Message& m, bool& handled) {
    if (m.id != ui::kUserMessage + 1) return;
    handled = true;
    Box box("退出安装", "确定要退出安装吗？", "退出", "取消");
    if (!box.Create(&owner, "box", true)) return;
    box.CenterWindow();
    // ShowModal runs a nested loop inside the owner's message handler until the box ends.
    answer = box.ShowModal();
  };
  owner.PostMessage(ui::kUserMessage + 1);
  const std::string box_class = "vantrel_install_messagebox";
  Play(owner, [&](Driver& d) {
    if (!d.Wait(box_class)) return;
    // Quits the owner while the box is still modal.
    ui::PostMessage(owner.GetId(), ui::Message(kQuit, 0, 0));
    // Waits up to 20 s for the box to leave the listing.
    for (int i = 0; i < 2000 && ui::FindWindow(box_class); ++i) std::this_thread::sleep_for(10ms);
    if (ui::FindWindow(box_class)) {
      d.Fail("the box outlived its owner");
      // Ends the box by hand so the owner's handler returns and the test can finish.
      d.Click(box_class, "cancel_btn");
    }
  });
  // 2 is the override's value, so the box ended because its owner closed, not through a button.
  EXPECT_EQ(answer, 2);
  EXPECT_TRUE(ui::ListWindows().empty());
}

// Escape is the cancel button where the layout names one, else the window manager's
// close, which the window may refuse.
TEST_F(InteractionTest, EscapeWithoutACancelButtonAsksToClose) {
  support::TestWindow window("test_escape", "vantre_install_sdk_ui.xml");
  ASSERT_TRUE(window.Create(nullptr, "escape", true));
  int asked = 0;
  // Refuses the first close and allows the second; asked counts the requests.
  window.on_close = [&](int, bool& handled) { handled = ++asked == 1; };
  // The key goes straight to the window's implementation, not through the automation channel.
  window.GetImpl().OnKey(ui::Key::Escape);
  ASSERT_TRUE(ui::RunMessageLoop([&] { return asked == 1; }, 10s));
  EXPECT_TRUE(window.IsOpen()) << "the refused close went through";
  window.GetImpl().OnKey(ui::Key::Escape);
  EXPECT_TRUE(ui::RunMessageLoop([&] { return !window.IsOpen(); }, 10s));
  EXPECT_EQ(asked, 2);
}

// The picker's OK button looks disabled while there is nothing to accept (the drive list)
// and enabled once a drive is open.
TEST_F(InteractionTest, FolderPickerOkLooksDisabledUntilThereIsAFolder) {
  // The prefix's machine description lists drive C only.
  prefix_.WriteMachine(R"({"drives": [{"letter": "C"}]})");
  Quittable<support::TestWindow> owner("test_owner", "vantre_install_messagebox.xml");
  ASSERT_TRUE(owner.Create(nullptr, "owner", true));
  owner.on_message = [&](ui::Message& m, bool& handled) {
    if (m.id != ui::kUserMessage + 1) return;
    handled = true;
    ui::PickFolder(&owner, "");
  };
  owner.PostMessage(ui::kUserMessage + 1);
  const std::string picker(ui::kFolderPickerClass);
  std::uint32_t disabled = 0, enabled = 0;
  Play(owner, [&](Driver& d) {
    if (!d.Wait(picker)) return;
    // The middle of the OK button: the last 80 px before the 20 px inset, in the row
    // below the entries.
    const auto pixel = [&] {
      auto answer = ui::AskWindow(ui::FindWindow(picker)->socket, {{"op", "screenshot"}});
      return PngPixel(answer.png, 380, 372);
    };
    // The default of true makes a missing enabled field count as a failure too.
    if (d.Control(picker, "ok_btn").value("enabled", true)) d.Fail("OK enabled on the drive list");
    disabled = pixel();
    d.Screenshot(picker, "folder_picker_ok_disabled");
    // Opening drive C gives the picker a folder to accept.
    d.Click(picker, "entry_0");
    d.Until(picker, "ok_btn", [](const json& c) { return c.value("enabled", false); }, "OK enabled in C:");
    enabled = pixel();
    d.Click(picker, "cancel_btn");
  });
  // Colours are compared in RGB only; the disabled button must differ from the enabled one.
  EXPECT_EQ(enabled & 0xFFFFFF, 0x2F6BFFu);
  EXPECT_NE(disabled & 0xFFFFFF, enabled & 0xFFFFFF) << "a disabled OK looks like an enabled one";
}

TEST_F(InteractionTest, FolderPickerWalksTheDrivesOfThePrefix) {
  // Drive D's folders live under drives/d in the prefix, as the directories created below show.
  prefix_.WriteMachine(R"({"drives": [{"letter": "C"}, {"letter": "D", "bus": "SATA"}]})");
  // Folder0 to Folder9 plus Games make the eleven entries of D:.
  for (int i = 0; i < 10; ++i) std::filesystem::create_directories(prefix_.root() / "drives/d" / ("Folder" + std::to_string(i)));
  std::filesystem::create_directories(prefix_.root() / "drives/d/Games");
  Quittable<support::TestWindow> owner("test_owner", "vantre_install_messagebox.xml");
  ASSERT_TRUE(owner.Create(nullptr, "owner", true));
  std::vector<std::optional<std::string>> picked;
  owner.on_message = [&](ui::Message& m, bool& handled) {
    if (m.id != ui::kUserMessage + 1) return;
    handled = true;
    picked.push_back(ui::PickFolder(&owner, "选择安装位置"));
    picked.push_back(ui::PickFolder(&owner, "选择安装位置", "D:\\Games"));
  };
  owner.PostMessage(ui::kUserMessage + 1);
  const std::string picker(ui::kFolderPickerClass);
  Play(owner, [&](Driver& d) {
    auto first = d.Wait(picker);
    if (!first) return;
    if (d.Control(picker, "entry_1").value("text", "") != "D:\\") d.Fail("drive list");
    if (d.Control(picker, "entry_2").value("visible", true)) d.Fail("a third drive");
    d.Click(picker, "entry_1");
    d.Until(picker, "path_edit", [](const json& c) { return c.value("text", "") == "D:\\"; }, "in D:");
    // Eleven folders in case-insensitive order: two pages.
    if (d.Control(picker, "page_label").value("text", "") != "1 / 2") d.Fail("pages");
    d.Click(picker, "next_btn");
    // Games sorts last of the eleven, and the test expects it as entry_2 on the second page.
    d.Until(picker, "entry_2", [](const json& c) { return c.value("text", "") == "Games"; }, "second page");
    d.Screenshot(picker, "folder_picker");
    d.Click(picker, "entry_2");
    d.Until(picker, "path_edit", [](const json& c) { return c.value("text", "") == "D:\\Games"; }, "in Games");
    // up_btn goes from D:\Games back to the drive root D:\.
    d.Click(picker, "up_btn");
    d.Until(picker, "path_edit", [](const json& c) { return c.value("text", "") == "D:\\"; }, "up");
    // Cancelling the first picker makes it return nullopt.
    d.Click(picker, "cancel_btn");
    // The second picker starts in D:\Games and is accepted there.
    std::optional<ui::RemoteWindow> second;
    for (int i = 0; i < 500 && !(second && second->socket != first->socket); ++i) {
      std::this_thread::sleep_for(10ms);
      second = ui::FindWindow(picker);
    }
    if (!second || second->socket == first->socket) return d.Fail("no second picker");
    // The second picker was given D:\Games as its start folder.
    d.Until(picker, "path_edit", [](const json& c) { return c.value("text", "") == "D:\\Games"; }, "start folder");
    d.Click(picker, "ok_btn");
  });
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_FALSE(picked[0]);
  EXPECT_EQ(picked[1], "D:\\Games");
}

}  // namespace
