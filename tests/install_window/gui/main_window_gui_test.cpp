// The real installer in window mode on the SDL renderer under a private X server, against
// the testbed, driven the way a user would through the automation channel: the whole
// install from the agreement to the store's start, and a failing backend. Screenshots of
// each card are kept with the UI screenshots.

#include <SDL.h>
#include <SDL_image.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/install_window/gui/x11_stack.h"
#include "tests/install_window/window_user.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_programs.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using window_test::WindowUser;

const std::string kWindow = "vantrel_install";
const std::string kBox = "vantrel_install_messagebox";
constexpr const char* kLinkName = "MorluneZonmart-畅玩手机软件游戏";
constexpr const char* kNetworkFailure = "网络下载失败，请检查网络后重新安装";

std::filesystem::path ScreenshotFile(const std::string& name) {
  return std::filesystem::path(VANTREL_SCREENSHOT_DIR) / "main_window" / (name + ".png");
}

// Pixels of exactly this colour (0xRRGGBB) in a PNG.
int CountColour(const std::vector<std::uint8_t>& png, std::uint32_t rgb) {
  SDL_Surface* loaded = IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1);
  if (!loaded) return -1;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!argb) return -1;
  int count = 0;
  for (int y = 0; y < argb->h; ++y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
    for (int x = 0; x < argb->w; ++x) count += (row[x] & 0xFFFFFF) == rgb;
  }
  SDL_FreeSurface(argb);
  return count;
}

class MainWindowGui : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    display_ = std::make_unique<support::XvfbDisplay>();
    if (!display_->ok()) GTEST_SKIP() << "no X server: " << display_->error();
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    // The window run: no install mode.
    ASSERT_EQ(installer_.Pack(R"({"channel_id":4242})"), 0);
    // C: a rotating system disk, D: a solid-state data disk.
    prefix_.WriteMachine(
        R"({"drives":[{"letter":"C","file_system":"NTFS","bus":"SATA","solid_state":false},)"
        R"({"letter":"D","file_system":"NTFS","bus":"NVMe","solid_state":true}]})");
    ASSERT_TRUE(fakes_.InstallRegsvr32());
  }
  void TearDown() override {
    for (pid_t pid : {pid_, second_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      WaitChild(pid);
    }
    if (display_ && display_->ok()) EndToEnd::TearDown();
  }

  void StartInstaller(const std::vector<std::string>& args = {}) {
    pid_ = support::StartProgram(installer_.path(), args, true);
    ASSERT_GT(pid_, 0);
  }
  // The installer's exit code; -1 when it did not exit normally within the bound (it is
  // ended then, so a broken run fails instead of hanging).
  int WaitInstaller() { return WaitChild(std::exchange(pid_, -1)); }
  static int WaitChild(pid_t pid) {
    int status = 0;
    const bool ended = support::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The store the completion starts, where the installed product's version folder will be.
  void PlaceStore(const std::string& install_root) {
    const auto folder = platform::ToHostPath(install_root + "\\Application\\" + e2e::kVersion);
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    std::filesystem::copy_file(VANTREL_FAKE_STORE, *folder / "VantrelStore.exe",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::string Shot(WindowUser& user, const std::string& name) {
    user.Screenshot(kWindow, ScreenshotFile(name));
    return support::ReadFile(ScreenshotFile(name));
  }

  std::unique_ptr<support::XvfbDisplay> display_;
  support::ScopedEnv renderer_{"VANTREL_UI", "sdl"};
  support::ScopedEnv store_record_{"VANTREL_STORE_RECORD", ""};
  support::ScopedEnv store_seconds_{"VANTREL_STORE_SECONDS", "3"};
  support::FakePrograms fakes_{VANTREL_FAKE_PROGRAM, prefix_.root()};
  pid_t pid_ = -1;
  pid_t second_ = -1;
};

// Agreement, custom card, options, another folder, install; the progress moves, the
// completion starts the store and closes the window.
TEST_F(MainWindowGui, AUserInstallsIntoAnotherFolderAndTheStoreStarts) {
  const auto record = prefix_.root() / "store-record.jsonl";
  store_record_.Set(record.string());
  Publish({{"MorluneStore", 1}, {"VantrelEngine", 2}, {"VantrelAndroid", 3}});
  // Slow archives, so the download is seen on its way.
  for (const char* name : {"MorluneStore", "VantrelEngine", "VantrelAndroid"}) {
    ASSERT_TRUE(testbed_->SetFault(std::string("/files/") + name + ".7z", {{"rate_bytes_per_sec", 400}}));
  }
  std::filesystem::create_directories(*platform::ToHostPath("D:\\Games"));
  PlaceStore("D:\\Games\\Vantrel");
  StartInstaller();

  WindowUser user;
  ASSERT_TRUE(user.Wait(kWindow));
  json info = user.Info(kWindow);
  EXPECT_EQ(info.value("width", 0), 664);
  EXPECT_EQ(info.value("height", 0), 480);
  EXPECT_EQ(info.value("title", ""), "MorluneZonmart");
  EXPECT_FALSE(user.Control(kWindow, "install_btn").value("enabled", true));
  Shot(user, "start_card");

  user.Click(kWindow, "authorize_option");
  user.Until(kWindow, "install_btn", [](const json& c) { return c.value("enabled", false); }, "install enabled");
  user.Click(kWindow, "expand_btn");
  ASSERT_TRUE(support::WaitFor([&] { return user.Info(kWindow).value("height", 0) == 580; }));
  // The default folder is on the solid-state disk.
  EXPECT_EQ(user.Text(kWindow, "install_path_edit"), "D:\\Program Files\\Morlune\\Vantrel");
  Shot(user, "custom_card");

  user.Click(kWindow, "desktop_link_option");
  user.Until(kWindow, "desktop_link_option", [](const json& c) { return !c.value("selected", true); }, "no desktop link");
  user.Click(kWindow, "browse_btn");
  ASSERT_TRUE(user.PickFolder("D:\\Games"));
  user.UntilText(kWindow, "install_path_edit", "D:\\Games\\Vantrel");
  Shot(user, "custom_card_folder");

  user.Click(kWindow, "install_btn");
  ASSERT_TRUE(support::WaitFor([&] { return user.Info(kWindow).value("height", 0) == 480; }));
  // What the installing card shows until the window goes.
  std::vector<std::string> texts;
  std::vector<int> bars;
  bool shot = false;
  while (true) {
    const json label = user.Control(kWindow, "installing_precent_label");
    const json bar = user.Control(kWindow, "installing_progress");
    if (label.is_null() || !label.contains("text") || bar.is_null() || !bar.contains("value")) break;
    if (texts.empty() || texts.back() != label["text"]) texts.push_back(label["text"]);
    if (bar["value"].is_number() && (bars.empty() || bars.back() != bar["value"])) bars.push_back(bar["value"]);
    if (!shot && bars.back() > 0 && bars.back() < 100) shot = !Shot(user, "installing_card").empty();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(WaitInstaller(), 0) << Log();
  EXPECT_TRUE(user.Failures().empty()) << ::testing::PrintToString(user.Failures());

  // The percent label counted up while downloading and the bar followed.
  const std::regex download(R"(\d+\.\d\d% 正在下载.*，请稍候\.\.\.)");
  const auto moving = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
    return std::regex_match(t, download) && t.rfind("0.00%", 0) != 0;
  });
  EXPECT_NE(moving, texts.end()) << ::testing::PrintToString(texts);
  ASSERT_FALSE(bars.empty());
  EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [](int v) { return v > 0 && v < 100; }))
      << ::testing::PrintToString(bars);
  EXPECT_TRUE(shot);

  // The store's setup ran (a run without "full-install" keeps the components this machine
  // needs).
  EXPECT_NE(support::ReadFile(record_).find("MorluneStore|--install|1|"), std::string::npos)
      << support::ReadFile(record_);
  const std::string key = base::ProductSettings::Get().MachineKey();
  EXPECT_EQ(base::RegReadText(platform::Hive::LocalMachine, key, "InstallPath", ""), "D:\\Games\\Vantrel");
  EXPECT_EQ(base::RegReadText(platform::Hive::LocalMachine, key, "Version", ""), e2e::kVersion);
  // The options: no desktop link, the start-menu link.
  const auto link = [](platform::KnownFolder folder) {
    return *platform::ToHostPath(platform::KnownFolderPath(folder) + "\\" + kLinkName + ".lnk");
  };
  EXPECT_FALSE(std::filesystem::exists(link(platform::KnownFolder::Desktop)));
  EXPECT_TRUE(std::filesystem::exists(link(platform::KnownFolder::CommonPrograms)));
  // The fake store recorded the window-activate URL it was started with.
  ASSERT_TRUE(support::WaitFor([&] { return std::filesystem::exists(record); }));
  const std::string started = support::ReadFile(record);
  EXPECT_NE(started.find("\"via\":\"cmdline\""), std::string::npos) << started;
  EXPECT_NE(started.find("vantrel://client/windowActive?zon_downloader_channel_id=4242"), std::string::npos) << started;
}

// A backend that answers nothing usable: the network failure text in the failure
// colour; the window stays until the user quits.
TEST_F(MainWindowGui, AFailingBackendShowsTheNetworkFailure) {
  ASSERT_TRUE(testbed_->SetAnswer(e2e::kClientUpdatePath, {{"status", 500}, {"body", ""}}));
  StartInstaller({"--auto-authorize=1"});
  WindowUser user;
  ASSERT_TRUE(user.Wait(kWindow));
  user.Until(kWindow, "install_btn", [](const json& c) { return c.value("enabled", false); }, "install enabled");
  const std::string before = Shot(user, "start_card_accepted");
  user.Click(kWindow, "install_btn");
  ASSERT_TRUE(user.UntilText(kWindow, "installing_precent_label", kNetworkFailure, 60s)) << Log();
  const std::string failed = Shot(user, "installing_card_failed");
  // The failure text is drawn in its colour, which nothing else on the window uses.
  EXPECT_EQ(CountColour({before.begin(), before.end()}, 0xFF0055), 0);
  EXPECT_GT(CountColour({failed.begin(), failed.end()}, 0xFF0055), 20);

  // Nothing is left to quit: the close ends the run without asking, and leaves no window.
  user.Click(kWindow, "close_btn");
  std::atomic<bool> ended{false};
  std::thread watch([&] { user.FailOnAnyWindow(kBox, ended); });
  const int code = WaitInstaller();
  ended = true;
  watch.join();
  EXPECT_EQ(code, 1) << Log();
  EXPECT_TRUE(ui::ListWindows().empty());
  EXPECT_TRUE(user.Failures().empty()) << ::testing::PrintToString(user.Failures());
}

// The user asks to quit mid-download and leaves the question open; the install completes
// meanwhile: the box goes with the window, the store starts, the process ends with 0 and
// no window is left.
TEST_F(MainWindowGui, CompletionWhileTheQuitBoxIsOpenEndsTheRun) {
  Publish({{"MorluneStore", 1}, {"VantrelEngine", 2}, {"VantrelAndroid", 3}});
  for (const char* name : {"MorluneStore", "VantrelEngine", "VantrelAndroid"}) {
    ASSERT_TRUE(testbed_->SetFault(std::string("/files/") + name + ".7z", {{"rate_bytes_per_sec", 400}}));
  }
  PlaceStore("D:\\Program Files\\Morlune\\Vantrel");
  StartInstaller({"--auto-authorize=1"});
  WindowUser user;
  ASSERT_TRUE(user.Wait(kWindow));
  user.Until(kWindow, "install_btn", [](const json& c) { return c.value("enabled", false); }, "install enabled");
  user.Click(kWindow, "install_btn");
  ASSERT_TRUE(user.Until(kWindow, "installing_precent_label",
                         [](const json& c) { return c.value("text", "").find("正在下载") != std::string::npos; },
                         "downloading"));
  user.Click(kWindow, "close_btn");
  ASSERT_TRUE(user.Wait(kBox));
  EXPECT_EQ(user.Text(kBox, "content_label"), "确定要退出安装MorluneZonmart程序吗？");
  user.Screenshot(kBox, ScreenshotFile("quit_box"));

  EXPECT_EQ(WaitInstaller(), 0) << Log();
  EXPECT_TRUE(ui::ListWindows().empty());
  EXPECT_TRUE(user.Failures().empty()) << ::testing::PrintToString(user.Failures());
}

// A second installer while the first shows its window: the second says so in its box
// and exits, and the first window comes up in front of whatever covered it.
TEST_F(MainWindowGui, ASecondInstallerRaisesTheFirstWindow) {
  window_test::X11Stack x;
  ASSERT_TRUE(x.ok());
  StartInstaller();
  WindowUser user;
  ASSERT_TRUE(user.Wait(kWindow));
  const auto on_top = [&](std::pair<int, int> size) {
    return support::WaitFor([&] {
      const auto sizes = x.MappedSizes();
      return !sizes.empty() && sizes.back() == size;
    });
  };
  ASSERT_TRUE(on_top({664, 480}));
  // Another program's window in front of the installer.
  ASSERT_TRUE(x.OpenCover(800, 600));
  ASSERT_TRUE(on_top({800, 600}));

  second_ = support::StartProgram(installer_.path(), {}, true);
  ASSERT_GT(second_, 0);
  auto box = user.Wait(kBox);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->pid, second_);
  EXPECT_EQ(user.Text(kBox, "title_label"), "下载提示");
  EXPECT_EQ(user.Text(kBox, "content_label"), "检测到有另一安装进程运行中。");
  EXPECT_FALSE(user.Control(kBox, "cancel_btn").value("visible", true));
  user.Screenshot(kBox, ScreenshotFile("another_installer_box"));
  user.Click(kBox, "confirm_btn");
  EXPECT_EQ(WaitChild(std::exchange(second_, -1)), 0);

  // The first installer's window is in front again, and still waits for its user.
  EXPECT_TRUE(on_top({664, 480})) << ::testing::PrintToString(x.MappedSizes());
  EXPECT_TRUE(user.Info(kWindow).value("visible", false));
  EXPECT_EQ(user.Info(kWindow).value("pid", 0L), pid_);
  EXPECT_TRUE(user.Failures().empty()) << ::testing::PrintToString(user.Failures());
}

}  // namespace
