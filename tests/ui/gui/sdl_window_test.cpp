// What only the SDL renderer does: frames that reach the X server, and mouse input that
// comes through it.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"
#include "tests/support/zip_builder.h"
#include "tests/ui/gui/x11_probe.h"
#include "tests/ui/ui_test_renderer.h"

namespace {

using namespace std::chrono_literals;

// A one-window layout with a button named ok and a label; SetUp serves it as w.xml from an
// in-memory resource zip.
constexpr const char* kLayout = R"(<Window size="300,160" caption="0,0,0,30">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <VerticalLayout bkcolor="#ff2a5caa">
    <Button name="ok" width="120" height="40" padding="20,40,0,0" bkcolor="#ffe0e0e0" text="确认"/>
    <Label name="text" height="40" padding="20,10,20,0" textcolor="#ffffffff" text="中文与 Latin"/>
  </VerticalLayout>
</Window>)";

class SdlWindowTest : public ::testing::Test {
 protected:
  // Skips the test when the SDL renderer cannot start; the X probe must then open the display or
  // the test fails.
  void SetUp() override {
    renderer_ = std::make_unique<support::UiTestRenderer>();
    if (!renderer_->ok()) GTEST_SKIP() << renderer_->why();
    ASSERT_TRUE(ui::SetResourceZip(support::BuildZip({{"w.xml", kLayout}})));
    x_ = std::make_unique<support::X11Probe>();
    ASSERT_TRUE(x_->ok());
  }
  void TearDown() override {
    // Teardown runs in reverse order of SetUp: the X connection closes first and the renderer goes
    // last, after the UI is shut down.
    x_.reset();
    ui::Shutdown();
    ui::ClearSkin();
    renderer_.reset();
  }

  // Tries up to 100 times, pumping the UI loop for 20 ms between tries so the window can appear,
  // about 2 s in all; returns 0 when no top-level window has the title.
  unsigned long FindXWindow(const std::string& title) {
    unsigned long found = 0;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
      found = x_->FindWindow(title);
      if (!found) Pump(20ms);
    }
    return found;
  }

  // The predicate never holds, so the loop runs for the whole time given.
  static void Pump(std::chrono::milliseconds time = 100ms) { ui::RunMessageLoop([] { return false; }, time); }

  support::TempPrefix prefix_{"vantrel-ui"};
  std::unique_ptr<support::UiTestRenderer> renderer_;
  std::unique_ptr<support::X11Probe> x_;
};

// The main window as the X server shows it, pixel for pixel the painted frame; the
// capture is kept with the screenshots.
TEST_F(SdlWindowTest, TheShownFrameIsThePaintedWindow) {
  // This test uses the embedded skin's main layout, not the w.xml zip from SetUp.
  ASSERT_TRUE(support::LoadEmbeddedSkin());
  support::TestWindow window("sdl_frame", "vantre_install_ui.xml");
  ASSERT_TRUE(window.Create(nullptr, "frame-test", true));
  EXPECT_EQ(ui::RendererName(), "sdl");
  const unsigned long xwin = FindXWindow("frame-test");
  ASSERT_NE(xwin, 0u);
  // Gives the loop time to paint and present before the X server's copy is read.
  Pump(300ms);

  const auto png = window.ScreenshotPng();
  SDL_Surface* shot = IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1);
  ASSERT_TRUE(shot);
  // ARGB8888 makes each pixel one Uint32 whose low 24 bits are 0xRRGGBB, the same form
  // X11Probe::Capture returns.
  SDL_Surface* painted = SDL_ConvertSurfaceFormat(shot, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(shot);
  const int w = painted->w, h = painted->h;
  const auto shown = x_->Capture(xwin, w, h);
  // Capture returns an empty vector when the window cannot be read, so this also catches a failed
  // read.
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(w) * h);
  int different = 0;
  SDL_Surface* capture = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  for (int y = 0; y < h; ++y) {
    // Rows are reached through pitch, which can exceed four bytes times the width.
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(painted->pixels) + y * painted->pitch);
    auto* out = reinterpret_cast<Uint32*>(static_cast<Uint8*>(capture->pixels) + y * capture->pitch);
    for (int x = 0; x < w; ++x) {
      // Alpha is masked off because the X capture carries none; every differing pixel is counted.
      different += shown[y * w + x] != (row[x] & 0xFFFFFF);
      // The saved capture gets full alpha so the PNG shows the X server's pixels opaque.
      out[x] = 0xFF000000u | shown[y * w + x];
    }
  }
  EXPECT_EQ(different, 0);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(VANTREL_SCREENSHOT_DIR) / "sdl";
  // A failure to create the folder is ignored; the comparison above already decided the test.
  std::filesystem::create_directories(folder, ec);
  IMG_SavePNG(capture, (folder / "x11_main_window.png").c_str());
  SDL_FreeSurface(capture);
  SDL_FreeSurface(painted);
}

TEST_F(SdlWindowTest, TheMouseHoversPressesAndClicksThroughTheXServer) {
  support::TestWindow window("sdl_mouse", "w.xml");
  ASSERT_TRUE(window.Create(nullptr, "mouse-test", true));
  const unsigned long xwin = FindXWindow("mouse-test");
  ASSERT_NE(xwin, 0u);
  Pump();
  const ui::Rect ok = window.FindControl("ok")->GetPos();
  // A point 10 pixels inside the button's top-left corner, in window coordinates for both the UI
  // and X.
  const int px = ok.left + 10, py = ok.top + 10;
  x_->MovePointer(xwin, px, py);
  // Each step waits up to 3 s for what the X event should cause: hot after the move, pushed after
  // the press, a click note after the release.
  EXPECT_TRUE(ui::RunMessageLoop([&] { return window.FindControl("ok")->IsHot(); }, 3s));
  x_->Button(xwin, px, py, true);
  EXPECT_TRUE(ui::RunMessageLoop([&] { return window.FindControl("ok")->IsPushed(); }, 3s));
  x_->Button(xwin, px, py, false);
  EXPECT_TRUE(ui::RunMessageLoop([&] { return !window.notes.empty(); }, 3s));
  // Exactly one note, so the press and release made a single click.
  EXPECT_EQ(window.notes, (std::vector<std::string>{"click:ok"}));
}

TEST_F(SdlWindowTest, AnIdleLoopWakesForAMessageFromAnotherThread) {
  support::TestWindow window("sdl_wake", "w.xml");
  ASSERT_TRUE(window.Create(nullptr, "wake-test", true));
  std::atomic<bool> got{false};
  window.on_message = [&](ui::Message&, bool& handled) {
    handled = true;
    got = true;
  };
  std::thread poster([&] {
    std::this_thread::sleep_for(200ms);
    // Posted after 200 ms so the loop is already idle and waiting when the message arrives.
    ui::PostMessage(window.GetId(), ui::Message(ui::kUserMessage + 3, 0, 0));
  });
  // No timers, no input: only the post can end the wait.
  EXPECT_TRUE(ui::RunMessageLoop([&] { return got.load(); }, 20s));
  poster.join();
}

}  // namespace
