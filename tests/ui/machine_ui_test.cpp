// `vantrel-machine ui ...` as a child process against a window of this process.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <thread>

#include "kits/ui/automation.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/run_tool.h"
#include "tests/support/ui_kit.h"
#include "tests/ui/sample_windows.h"

namespace {

using namespace std::chrono_literals;
using support::RunTool;
using support::ToolRun;

// Every test starts with the embedded skin loaded and ends by shutting the UI down and clearing
// the skin, so windows and skin do not carry over between tests.
class MachineUi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(support::LoadEmbeddedSkin()); }
  void TearDown() override {
    ui::Shutdown();
    ui::ClearSkin();
  }

  // Runs the tool on a helper thread while the UI thread serves the window.
  ToolRun Machine(std::vector<std::string> args) {
    // The tool reaches the window through a channel served by this thread's message loop, so the
    // tool runs elsewhere. Once finished it sets done and wakes the loop, so the predicate is
    // checked at once, with 30 s as the cap.
    ToolRun run;
    std::atomic<bool> done{false};
    std::thread tool([&] {
      run = RunTool(VANTREL_MACHINE, args);
      done = true;
      ui::WakeMessageLoop();
    });
    ui::RunMessageLoop([&] { return done.load(); }, 30s);
    // run and done are captured by reference, so the thread is joined before run is returned.
    tool.join();
    return run;
  }

  // Temporary directory for files the tool writes, such as screenshots.
  support::TempPrefix prefix_{"vantrel-ui"};
};

TEST_F(MachineUi, ListsControlsClicksReadsAndShoots) {
  sample::MainWindow main;
  ASSERT_TRUE(main.Create(nullptr, "MorluneZonmart", true));
  const std::string pid = std::to_string(::getpid());

  ToolRun list = Machine({"ui", "list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Each window is one tab-separated line: class, pid, title, client size and visibility.
  EXPECT_EQ(list.out, "vantrel_install\t" + pid + "\tMorluneZonmart\t664x480\tvisible\n");

  ToolRun controls = Machine({"ui", "controls", "vantrel_install"});
  EXPECT_EQ(controls.exit_code, 0) << controls.err;
  // Control lines are tab-separated: name, kind, visibility, enabled state, selection or "-",
  // text, and value or "-". Each line is searched for rather than matched whole, because the skin
  // holds more controls.
  for (const char* line : {"install_btn\tbutton\tvisible\tdisabled\t-\t立即安装\t-\n",
                           "authorize_option\toption\tvisible\tenabled\tunselected\t\t-\n",
                           "installing_progress\tprogress\thidden\tenabled\t-\t\t0\n",
                           "browse_btn\tbutton\thidden\tenabled\t-\t浏览\t-\n"}) {
    EXPECT_NE(controls.out.find(line), std::string::npos) << line << controls.out;
  }

  // A disabled control is refused with exit code 1 and a message naming it.
  ToolRun refused = Machine({"ui", "click", "vantrel_install", "install_btn"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "vantrel-machine ui: install_btn: the control is disabled\n");
  EXPECT_EQ(Machine({"ui", "click", "vantrel_install", "authorize_option"}).exit_code, 0);
  ui::RunMessageLoop([] { return false; }, 50ms);  // the click runs after its answer
  EXPECT_TRUE(main.FindControl<ui::Option>("authorize_option")->IsSelected());
  EXPECT_TRUE(main.FindControl("install_btn")->IsEnabled());

  ToolRun text = Machine({"ui", "text", "vantrel_install", "installing_precent_label"});
  EXPECT_EQ(text.out, "0.00% 正在下载，请稍候...\n");
  // The text of a progress control is its value.
  EXPECT_EQ(Machine({"ui", "text", "vantrel_install", "installing_progress"}).out, "0\n");
  EXPECT_EQ(Machine({"ui", "text", "vantrel_install", "no_such"}).exit_code, 1);

  // The screenshot is written at the window's own size, and no .partial file may be left beside it
  // once the tool exits.
  const auto png = prefix_.root() / "shot.png";
  ToolRun shot = Machine({"ui", "screenshot", "vantrel_install", png.string()});
  EXPECT_EQ(shot.exit_code, 0) << shot.err;
  SDL_Surface* image = IMG_Load(png.c_str());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->w, 664);
  EXPECT_EQ(image->h, 480);
  SDL_FreeSurface(image);
  EXPECT_FALSE(std::filesystem::exists(png.string() + ".partial"));
}

TEST_F(MachineUi, WaitEndsWhenTheWindowOpensOrTimesOut) {
  // With no window of the class, wait fails after its 0.3 s with a message naming the class.
  ToolRun none = Machine({"ui", "wait", "vantrel_install", "--seconds", "0.3"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no window of class vantrel_install"), std::string::npos) << none.err;

  // The window opens while the tool waits.
  sample::MainWindow main;
  ToolRun waited;
  std::atomic<bool> done{false};
  std::thread tool([&] {
    waited = RunTool(VANTREL_MACHINE, {"ui", "wait", "vantrel_install", "--seconds", "20"});
    done = true;
    ui::WakeMessageLoop();
  });
  // The loop spins for 300 ms so the tool is already waiting when the window is created.
  ui::RunMessageLoop([] { return false; }, 300ms);
  ASSERT_TRUE(main.Create(nullptr, "MorluneZonmart", true));
  ui::RunMessageLoop([&] { return done.load(); }, 30s);
  tool.join();
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
}

TEST_F(MachineUi, BadCommandsAndMissingWindowsAreErrors) {
  // No window exists here, so besides the malformed commands, the click and the screenshot also
  // fail; each must exit 1 with something on stderr.
  const std::vector<std::vector<std::string>> cases = {
      {"ui"},
      {"ui", "bogus"},
      {"ui", "click", "vantrel_install"},
      {"ui", "wait", "vantrel_install", "--seconds", "soon"},
      {"ui", "click", "vantrel_install", "install_btn"},
      {"ui", "screenshot", "vantrel_install", "x.png"},
  };
  for (const auto& args : cases) {
    const ToolRun run = Machine(args);
    EXPECT_EQ(run.exit_code, 1) << args.back();
    EXPECT_FALSE(run.err.empty()) << args.back();
  }
  EXPECT_EQ(Machine({"ui", "list"}).out, "");
}

// A socket whose process is gone is removed by the next listing.
TEST_F(MachineUi, SocketsOfEndedProcessesAreCleanedUp) {
  auto folder = ui::AutomationFolder();
  ASSERT_TRUE(folder);
  // The child exits at once and is reaped, so its pid names no live process when the file is
  // written. _exit skips the test framework's cleanup in the child.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The name comes from the same naming function a live window's channel uses.
  const auto stale = *folder / ui::AutomationFileName("vantrel_install", child, 1);
  support::WriteFile(stale, "");
  EXPECT_EQ(Machine({"ui", "list"}).out, "");
  EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace

namespace {

// What a second installer does: find the running one's window by class and show it.
TEST_F(MachineUi, FindWindowAndShowNormallyReachTheWindowThroughItsChannel) {
  sample::MainWindow main;
  // Minimized so that showing it from the other thread has something to undo.
  ASSERT_TRUE(main.Create(nullptr, "MorluneZonmart", false));
  main.Minimize();
  ASSERT_TRUE(main.IsMinimized());
  std::atomic<bool> done{false};
  bool shown = false;
  std::optional<ui::RemoteWindow> found;
  // The lookup runs off the UI thread because the channel is answered only while the message loop
  // runs here.
  std::thread other([&] {
    found = ui::FindWindow("vantrel_install");
    if (found) shown = ui::ShowWindowNormally(*found);
    done = true;
    ui::WakeMessageLoop();
  });
  ui::RunMessageLoop([&] { return done.load(); }, 30s);
  other.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, ::getpid());
  EXPECT_FALSE(found->visible);  // as it was when found
  EXPECT_TRUE(shown);
  EXPECT_TRUE(main.IsVisible());
  EXPECT_FALSE(main.IsMinimized());
  // Asked from the UI thread itself (which cannot serve the channel meanwhile), its own
  // windows answer directly; through the channel they would time out and go unlisted.
  EXPECT_TRUE(ui::FindWindow("vantrel_install"));
  EXPECT_FALSE(ui::FindWindow("vantrel_install_sdk"));
}

}  // namespace
