// The window base on the headless renderer: creation from the skin, clicks, close
// requests, modal boxes, timers, posted messages and screenshots.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kits/ui/app.h"
#include "kits/ui/controls.h"
#include "kits/ui/window.h"
#include "kits/ui/window_impl.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"
#include "tests/support/zip_builder.h"

namespace {

using namespace std::chrono_literals;
using support::TestWindow;

// A 320x200 window whose top 32 pixels are the caption strip. Return clicks "ok" and Escape clicks
// "close_btn". "panel" is hidden and "frozen" is disabled, so their children test inherited state.
// "off" is disabled but has a hover colour, and the root's colour #ff204080 shows wherever nothing
// else paints.
constexpr const char* kBoxLayout = R"(<Window size="320,200" caption="0,0,0,32" defaultbutton="ok" cancelbutton="close_btn">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <VerticalLayout name="root" bkcolor="#ff204080">
    <HorizontalLayout name="row" height="40">
      <Button name="ok" width="80" text="确认" bkcolor="#ff00ff00" hotbkcolor="#ffff0000"/>
      <Button name="close_btn" width="40"/>
      <Option name="opt" width="40"/>
      <Option name="g1" width="20" group="g" selected="true"/>
      <Option name="g2" width="20" group="g"/>
      <Label name="label" width="40" text="标签"/>
    </HorizontalLayout>
    <VerticalLayout name="panel" height="40" visible="false">
      <Button name="inside"/>
    </VerticalLayout>
    <VerticalLayout name="frozen" height="40" enabled="false">
      <Button name="frozen_child"/>
    </VerticalLayout>
    <Button name="off" height="20" enabled="false" hotbkcolor="#ffff0000"/>
    <Label name="text" height="40" text="中文文字" textcolor="#ffffffff"/>
  </VerticalLayout>
</Window>)";

// Each test gets a fresh skin holding box.xml and a truncated broken.xml. TearDown shuts the UI
// down and clears the skin so the next test starts from nothing.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::SetResourceZip(support::BuildZip({{"box.xml", kBoxLayout}, {"broken.xml", "<Window><Vert"}})));
  }
  void TearDown() override {
    ui::Shutdown();
    ui::ClearSkin();
  }

  // Lets queued work run.
  static void Pump(std::chrono::milliseconds time = 30ms) {
    // The stop condition never holds, so the loop runs queued work for the whole of `time` and
    // then returns.
    ui::RunMessageLoop([] { return false; }, time);
  }

  support::TempPrefix prefix_{"vantrel-ui"};
};

// on_init runs after the control tree is built, so FindControl already works inside it. Without
// the third argument the window opens hidden. A second Create on an open window fails.
TEST_F(WindowTest, CreateBuildsTheTreeBeforeInitWindowAndOpensHidden) {
  TestWindow window("test_box", "box.xml");
  bool found_in_init = false;
  window.on_init = [&](TestWindow& w) { found_in_init = w.FindControl<ui::Button>("ok") != nullptr; };
  ASSERT_TRUE(window.Create(nullptr, "标题"));
  EXPECT_TRUE(found_in_init);
  EXPECT_EQ(window.init_calls, 1);
  EXPECT_TRUE(window.IsOpen());
  EXPECT_FALSE(window.IsVisible());
  EXPECT_EQ(window.GetClientSize(), (ui::Size{320, 200}));
  EXPECT_EQ(window.GetTitle(), "标题");
  EXPECT_EQ(ui::RendererName(), "headless");
  EXPECT_FALSE(window.Create(nullptr, "again"));
  EXPECT_EQ(window.FindControl("nothing"), nullptr);
}

TEST_F(WindowTest, AMissingOrBrokenLayoutStillGivesAWindowWithALogLine) {
  support::UiLogCapture log;
  TestWindow missing("test_missing", "absent.xml");
  TestWindow broken("test_broken", "broken.xml");
  // With true as the third argument the window opens visible, which is why later tests can click
  // without ShowWindow.
  ASSERT_TRUE(missing.Create(nullptr, "x", true));
  ASSERT_TRUE(broken.Create(nullptr, "y", true));
  EXPECT_TRUE(missing.IsOpen());
  EXPECT_TRUE(broken.IsOpen());
  EXPECT_EQ(missing.FindControl("ok"), nullptr);
  // Each failing layout logs exactly one line, yet both windows still open.
  EXPECT_EQ(log.Count("absent.xml is not in the skin"), 1u);
  EXPECT_EQ(log.Count("broken.xml does not parse"), 1u);
  EXPECT_FALSE(missing.ScreenshotPng().empty());  // an empty window still paints
}

// Click applies the mouse's rules. At first it is refused because the window is still hidden.
// Hidden and disabled states are inherited from parent layouts, labels are not clickable, and only
// the accepted click on "ok" reaches notes.
TEST_F(WindowTest, ClicksAreRefusedLikeTheMouseWouldBe) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t"));
  EXPECT_EQ(window.Click("ok"), ui::ClickError::WindowHidden);
  window.ShowWindow(true);
  const std::vector<std::pair<const char*, ui::ClickError>> cases = {
      {"ok", ui::ClickError::None},
      {"inside", ui::ClickError::ControlHidden},        // its layout is hidden
      {"frozen_child", ui::ClickError::ControlDisabled},  // its layout is disabled
      {"off", ui::ClickError::ControlDisabled},
      {"label", ui::ClickError::NotClickable},
      {"nothing", ui::ClickError::NoSuchControl},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(window.Click(name), expected) << name;
  EXPECT_EQ(window.notes, (std::vector<std::string>{"click:ok"}));

  // The close takes effect only once queued work runs, hence the Pump before the last click.
  window.Close(3);
  Pump();
  EXPECT_EQ(window.Click("ok"), ui::ClickError::WindowClosed);
}

// The click notification arrives before the option toggles, so two clicks see false, then true,
// and the option ends deselected.
TEST_F(WindowTest, AnOptionHearsTheClickBeforeItToggles) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  auto* opt = window.FindControl<ui::Option>("opt");
  std::vector<bool> seen_at_click;
  window.on_notify = [&](ui::NotifyMsg& msg) {
    if (msg.type == "click" && msg.sender == opt) seen_at_click.push_back(opt->IsSelected());
  };
  EXPECT_EQ(window.Click("opt"), ui::ClickError::None);
  EXPECT_EQ(window.Click("opt"), ui::ClickError::None);
  EXPECT_EQ(seen_at_click, (std::vector<bool>{false, true}));
  EXPECT_FALSE(opt->IsSelected());

  // In a group an option only turns on, and turns the others off.
  window.notes.clear();
  // Clicking g2 selects it and deselects g1. The notes show the click first, then selectchanged
  // for g1 and for g2. A second click on a selected group member only adds a click, with no
  // selectchanged.
  window.Click("g2");
  EXPECT_TRUE(window.FindControl<ui::Option>("g2")->IsSelected());
  EXPECT_FALSE(window.FindControl<ui::Option>("g1")->IsSelected());
  window.Click("g2");
  EXPECT_TRUE(window.FindControl<ui::Option>("g2")->IsSelected());
  EXPECT_EQ(window.notes, (std::vector<std::string>{"click:g2", "selectchanged:g1", "selectchanged:g2", "click:g2"}));
}

// Setting handled to true in on_close keeps the window open, so Close(2) is refused. Once keep is
// false, the Close(7) requested from the click's notification is carried out while ShowModal runs,
// and ShowModal returns 7. Both codes are recorded, and final_calls counts one teardown.
TEST_F(WindowTest, CloseAsksOnCloseWhichMayKeepTheWindow) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  bool keep = true;
  window.on_close = [&](int, bool& handled) { handled = keep; };
  window.Close(2);
  Pump();
  EXPECT_TRUE(window.IsOpen());
  keep = false;
  window.on_notify = [&](ui::NotifyMsg& msg) {
    if (msg.type == "click") window.Close(7);
  };
  window.Click("ok");
  EXPECT_EQ(window.ShowModal(), 7);
  EXPECT_FALSE(window.IsOpen());
  EXPECT_EQ(window.close_requests, (std::vector<int>{2, 7}));
  EXPECT_EQ(window.final_calls, 1);
  EXPECT_EQ(window.ShowModal(), -1);  // not open any more
}

TEST_F(WindowTest, AModalBoxDisablesItsParentAndReturnsItsResult) {
  TestWindow main("test_main", "box.xml");
  ASSERT_TRUE(main.Create(nullptr, "main", true));
  std::atomic<int> handled_while_modal{0};
  main.on_message = [&](ui::Message& m, bool& handled) {
    handled = true;
    if (m.id == ui::kUserMessage + 1) ++handled_while_modal;
  };
  int timer_ticks = 0;
  main.on_notify = [&](ui::NotifyMsg& msg) {
    if (msg.type == "timer") ++timer_ticks;
  };
  // The parent gets a timer with id 5 every 10 ms. Its ticks must keep arriving while the box is
  // modal.
  main.SetTimer(main.FindControl("ok"), 5, 10);

  TestWindow box("test_box", "box.xml");
  ASSERT_TRUE(box.Create(&main, "box"));
  ui::ClickError main_click = ui::ClickError::None;
  box.on_init = nullptr;
  // Posts from another thread 20 ms in, while the box is modal, to show the parent's messages are
  // still delivered.
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    ui::PostMessage(main.GetId(), ui::Message(ui::kUserMessage + 1, 0, 0));
  });
  // While the box runs: the parent refuses clicks but still gets its messages and timers.
  // The box stays until the parent has seen both (or about ten seconds passed), so a
  // busy machine cannot end it too early.
  int box_ticks = 0;
  box.SetTimer(box.FindControl("ok"), 1, 10);
  box.on_notify = [&](ui::NotifyMsg& msg) {
    if (msg.type != "timer") return;
    // With a 10 ms timer, 1000 box ticks give the roughly ten-second limit. Until then the box
    // waits for two parent ticks and the posted message, and only then tries the parent and closes
    // with 1.
    if ((timer_ticks < 2 || handled_while_modal.load() < 1) && ++box_ticks < 1000) return;
    main_click = main.Click("ok");
    box.Close(1);
  };
  EXPECT_EQ(box.ShowModal(), 1);
  poster.join();
  EXPECT_EQ(main_click, ui::ClickError::WindowDisabled);
  EXPECT_EQ(handled_while_modal.load(), 1);
  EXPECT_GE(timer_ticks, 2);
  // Once ShowModal has returned, the parent accepts clicks again.
  EXPECT_EQ(main.Click("ok"), ui::ClickError::None);  // enabled again
}

TEST_F(WindowTest, KeysClickTheDefaultAndCancelButtons) {
  TestWindow box("test_box", "box.xml");
  ASSERT_TRUE(box.Create(nullptr, "box", true));
  // The input side is what a renderer drives.
  auto& input = static_cast<ui::InputSink&>(box.GetImpl());
  input.OnKey(ui::Key::Return);
  input.OnKey(ui::Key::Escape);
  EXPECT_EQ(box.notes, (std::vector<std::string>{"click:ok", "click:close_btn"}));
  box.FindControl("ok")->SetEnabled(false);
  input.OnKey(ui::Key::Return);
  EXPECT_EQ(box.notes.size(), 2u);
}

TEST_F(WindowTest, MouseClicksNeedPressAndReleaseOnTheSameControl) {
  TestWindow box("test_box", "box.xml");
  ASSERT_TRUE(box.Create(nullptr, "box", true));
  auto& input = static_cast<ui::InputSink&>(box.GetImpl());
  // Control positions are set only once the layout has been arranged, so GetPos is read after the
  // Pump.
  Pump();  // arranged
  const ui::Rect ok = box.FindControl("ok")->GetPos();
  const ui::Point on_ok{ok.left + 5, ok.top + 5};
  input.OnMouseMove(on_ok);
  EXPECT_TRUE(box.FindControl("ok")->IsHot());
  input.OnMouseDown(on_ok);
  EXPECT_TRUE(box.FindControl("ok")->IsPushed());
  // The press started on "ok" but ends outside it, so no click is sent. The next press and release
  // on it give the single click.
  input.OnMouseUp({ok.right + 5, ok.top + 5});  // released elsewhere: no click
  input.OnMouseDown(on_ok);
  input.OnMouseUp(on_ok);
  EXPECT_EQ(box.notes, (std::vector<std::string>{"click:ok"}));
  // The caption strip drags, except where a control is.
  EXPECT_FALSE(input.IsDragArea(on_ok));
  // The row's controls are 80+40+40+20+20+40 = 240 pixels wide, so (300,10) is free caption.
  // (300,100) lies below the 32-pixel strip.
  EXPECT_TRUE(input.IsDragArea({300, 10}));
  EXPECT_FALSE(input.IsDragArea({300, 100}));
}

TEST_F(WindowTest, TimersRepeatUntilKilled) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  ui::Control* ok = window.FindControl("ok");
  std::vector<std::uintptr_t> ids;
  window.on_notify = [&](ui::NotifyMsg& msg) {
    if (msg.type != "timer") return;
    // For a timer notification, wparam carries the timer id.
    ids.push_back(msg.wparam);
    // Killed from inside the third tick. The following 50 ms Pump proves no fourth tick arrives,
    // and a second KillTimer fails because the timer is gone.
    if (ids.size() == 3) window.KillTimer(ok, 101010);
  };
  ASSERT_TRUE(window.SetTimer(ok, 101010, 5));
  EXPECT_TRUE(ui::RunMessageLoop([&] { return ids.size() >= 3; }, 2s));
  Pump(50ms);
  EXPECT_EQ(ids, (std::vector<std::uintptr_t>{101010, 101010, 101010}));
  EXPECT_FALSE(window.KillTimer(ok, 101010));
}

// Counts live instances in a static atomic, so a test can see that every posted payload was
// destroyed.
struct Payload {
  static inline std::atomic<int> alive{0};
  explicit Payload(int v) : value(v) { ++alive; }
  ~Payload() { --alive; }
  int value;
};

TEST_F(WindowTest, MessagesPostedFromThreadsArriveInOrderAndTheirPayloadsAreFreed) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  std::vector<int> got[4];
  window.on_message = [&](ui::Message& m, bool& handled) {
    handled = true;
    // wparam carries the posting thread's index, 0 to 3, and selects which list the value goes to.
    if (auto* p = m.Payload<Payload>()) got[m.wparam].push_back(p->value);
  };
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  // Four threads post 200 messages each. Order is checked per thread: each list must read 0 to
  // 199.
  for (std::uintptr_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ui::PostMessage(window.GetId(), ui::Message::With(ui::kUserMessage + 16, std::make_unique<Payload>(i), t));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(ui::RunMessageLoop([&] { return got[0].size() + got[1].size() + got[2].size() + got[3].size() == 4 * kEach; }, 5s));
  for (auto& list : got) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(list[i], i);
  }
  // Zero live payloads means each delivered message freed its payload after the handler ran.
  EXPECT_EQ(Payload::alive.load(), 0);

  // Still queued when the window closes, or posted after: freed, never delivered.
  window.on_message = [&](ui::Message&, bool&) { ADD_FAILURE() << "delivered to a closed window"; };
  window.Close(0);
  // Posted after Close but before the loop runs: all five are accepted and held, so five payloads
  // are alive.
  for (int i = 0; i < 5; ++i) window.PostMessage(ui::Message::With(ui::kUserMessage, std::make_unique<Payload>(i)));
  EXPECT_EQ(Payload::alive.load(), 5);
  // Running the loop finishes the close and frees the five payloads without delivering them. A
  // post to the closed id fails and frees its payload too.
  Pump();
  EXPECT_FALSE(window.IsOpen());
  EXPECT_FALSE(ui::PostMessage(window.GetId(), ui::Message::With(ui::kUserMessage, std::make_unique<Payload>(9))));
  EXPECT_EQ(Payload::alive.load(), 0);
}

TEST_F(WindowTest, ScreenshotsArePaintedPixels) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  const auto png = window.ScreenshotPng();
  ASSERT_FALSE(png.empty());
  // The PNG is decoded through SDL_image and converted to ARGB8888, so each pixel reads as
  // 0xAARRGGBB.
  SDL_Surface* decoded = IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1);
  ASSERT_TRUE(decoded);
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(decoded);
  ASSERT_TRUE(argb);
  EXPECT_EQ(argb->w, 320);
  EXPECT_EQ(argb->h, 200);
  auto pixel = [&](int x, int y) {
    // pitch is the row length in bytes, so the row offset is computed in bytes before indexing
    // 32-bit pixels.
    return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch)[x];
  };
  EXPECT_EQ(pixel(200, 190), 0xFF204080u);  // the root's colour
  // (2,2) lies in "ok", the first control of the top row.
  EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);      // the button's colour
  // The white text of "text" (rows 100..140) left light pixels on the dark colour.
  int light = 0;
  // The hidden panel takes no room: row 0-40, frozen 40-80, off 80-100, so "text" covers 100-140.
  for (int y = 100; y < 140; ++y) {
    // The low byte is blue. The root's blue is 0x80, so only light text pixels pass the 0xC0 test.
    for (int x = 0; x < 120; ++x) light += (pixel(x, y) & 0xFF) > 0xC0;
  }
  EXPECT_GT(light, 40);
  SDL_FreeSurface(argb);
}

// The hover colour is painted over the normal one while the mouse is on an active
// button, and never on a disabled one.
TEST_F(WindowTest, TheHotBackgroundFollowsTheMouseOnActiveButtonsOnly) {
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  auto& input = static_cast<ui::InputSink&>(window.GetImpl());
  Pump();  // arranged
  // Takes a fresh screenshot for each call and gives 0 if decoding fails.
  auto pixel_at = [&](ui::Point point) -> Uint32 {
    const auto png = window.ScreenshotPng();
    SDL_Surface* decoded = IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1);
    if (!decoded) return 0;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(decoded);
    if (!argb) return 0;
    const Uint32 value = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) +
                                                         point.y * argb->pitch)[point.x];
    SDL_FreeSurface(argb);
    return value;
  };
  const ui::Rect ok = window.FindControl("ok")->GetPos();
  const ui::Point on_ok{ok.left + 2, ok.top + 2};
  EXPECT_EQ(pixel_at(on_ok), 0xFF00FF00u);
  input.OnMouseMove(on_ok);
  // While hovered, "ok" is painted in its hotbkcolor, red, and it returns to green when the mouse
  // leaves.
  EXPECT_EQ(pixel_at(on_ok), 0xFFFF0000u);
  input.OnMouseLeave();
  EXPECT_EQ(pixel_at(on_ok), 0xFF00FF00u);

  const ui::Rect off = window.FindControl("off")->GetPos();
  const ui::Point on_off{off.left + 2, off.top + 2};
  input.OnMouseMove(on_off);
  input.OnMouseDown(on_off);
  // "off" is disabled and has no bkcolor of its own, so neither hover nor press paints it, and no
  // click note appears.
  EXPECT_EQ(pixel_at(on_off), 0xFF204080u);  // the root's colour shows through
  input.OnMouseUp(on_off);
  EXPECT_TRUE(window.notes.empty());
}

TEST_F(WindowTest, WithoutADisplayTheHeadlessRendererIsUsedWithALogLine) {
  // Shut down first, so the next Create picks a renderer again with the variables below unset.
  ui::Shutdown();
  support::ScopedEnv ui_choice("VANTREL_UI");
  ui_choice.Unset();
  support::ScopedEnv display("DISPLAY");
  display.Unset();
  support::ScopedEnv wayland("WAYLAND_DISPLAY");
  wayland.Unset();
  support::UiLogCapture log;
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  EXPECT_EQ(ui::RendererName(), "headless");
  EXPECT_EQ(log.Count("no display"), 1u);
}

}  // namespace

namespace {

TEST_F(WindowTest, AnImageThatDoesNotDecodeIsLeftOutWithOneLogLine) {
  // Replaces the fixture's skin with one whose image entry holds bytes that are not a valid image.
  ASSERT_TRUE(ui::SetResourceZip(support::BuildZip(
      {{"img.xml", R"(<Window size="100,60"><VerticalLayout bkimage="img/bad.png" bkcolor="#ff336699"/></Window>)"},
       {"img/bad.png", "\x89PNG but not really"}})));
  support::UiLogCapture log;
  TestWindow window("test_img", "img.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  Pump();
  EXPECT_FALSE(window.ScreenshotPng().empty());
  // A second repaint must not add a log line: the failure is logged once, not on every paint.
  window.Invalidate();
  Pump();
  EXPECT_EQ(log.Count("image img/bad.png (skin) does not decode"), 1u);
}

TEST_F(WindowTest, WithoutAFontTheWindowOpensWithoutTextsAndOneLogLine) {
  support::UiLogCapture log;
  TestWindow window("test_box", "box.xml");
  ASSERT_TRUE(window.Create(nullptr, "t", true));
  // Only a nonexistent font file is offered. The window still paints, but without texts.
  ui::App::Get().Fonts().SetCandidates({"/nonexistent/font.ttc"});
  EXPECT_FALSE(window.ScreenshotPng().empty());
  window.Invalidate();
  Pump();
  EXPECT_EQ(log.Count("no font for the window texts"), 1u);
  // Restores the default font files so later tests can draw texts.
  ui::App::Get().Fonts().SetCandidates(ui::DefaultFontFiles());
}

}  // namespace
