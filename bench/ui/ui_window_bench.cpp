// Driver of bench/ui-window.sh: how soon the main window shows its first frame, and what
// an open window costs while nobody touches it.
//
//   ui_window_bench first-frame RUNS     start RUNS fresh processes, each opening the main
//                                        window; print exec-to-first-frame and
//                                        create-to-first-frame times
//   ui_window_bench idle SECONDS         open the main window, then the installing card with
//                                        its 5 s carousel timer; print the CPU used while idle
// The renderer is the kit's own choice (VANTREL_UI, DISPLAY).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kits/ui/app.h"
#include "kits/ui/controls.h"
#include "kits/ui/window.h"
#include "tests/support/ui_kit.h"

// environ is handed to posix_spawn so that each child inherits this process's environment,
// including the variables that choose the renderer.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the monotonic clock, which both parent and child read, so the parent can subtract its own
// spawn stamp from the first-frame stamp a child prints.
long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Adds user and system time as seconds plus microseconds. For example, 1 s 600000 µs user and 0 s
// 500000 µs system give 1 + 1.1 = 2.1 s.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class MainWindow : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "vantrel_install"; }
  std::string GetSkinFile() const override { return "vantre_install_ui.xml"; }
  // Each "timer" notification moves page_ through 0, 1, 2, 3, 0, so the fourth tick after
  // ShowInstalling shows carousel_0.png again. Notifications of any other type are ignored.
  void Notify(ui::NotifyMsg& msg) override {
    if (msg.type == "timer") {
      page_ = (page_ + 1) % 4;
      FindControl("display_card")->SetBkImage("img/carousel_" + std::to_string(page_) + ".png");
    }
  }
  // Hides the two start cards and shows the two installing cards. It then starts timer id 1 on
  // installing_card at 5000 ms, whose ticks reach Notify.
  void ShowInstalling() {
    FindControl("main_display_card")->SetVisible(false);
    FindControl("install_start_card")->SetVisible(false);
    FindControl("installing_display_card")->SetVisible(true);
    FindControl("installing_card")->SetVisible(true);
    FindControl("display_card")->SetBkImage("img/carousel_0.png");
    SetTimer(FindControl("installing_card"), 1, 5000);
  }

 private:
  int page_ = 0;
};

// Runs in a spawned child. It prints "<first-frame ns> <create-to-frame ns> <cpu ms> <renderer>",
// the four fields that FirstFrame's sscanf expects. Exit codes 3, 4 and 5 mean the skin, the
// window creation or the first frame failed.
int ChildFrame() {
  const long long created_at = NowNs();
  if (!support::LoadEmbeddedSkin()) return 3;
  long long first_frame = 0;
  double cpu_at_frame = 0;
  // The observer runs on every present, but only the first present's time and CPU reading are
  // kept.
  ui::App::Get().SetPresentObserver([&](ui::Window&) {
    if (first_frame) return;
    first_frame = NowNs();
    cpu_at_frame = CpuSeconds();
  });
  MainWindow window;
  if (!window.Create(nullptr, "MorluneZonmart")) return 4;
  window.CenterWindow();
  window.ShowWindow(true);
  // Pumps messages until the first present or for at most 10 s. If no frame arrives, first_frame
  // stays 0 and the child returns 5.
  ui::RunMessageLoop([&] { return first_frame != 0; }, std::chrono::seconds(10));
  std::printf("%lld %lld %.1f %s\n", first_frame, first_frame - created_at, cpu_at_frame * 1000,
              std::string(ui::RendererName()).c_str());
  ui::Shutdown();
  return first_frame ? 0 : 5;
}

// The exec time starts just before posix_spawn in the parent, so it includes process start-up and
// skin loading. The create time is measured inside the child alone.
int FirstFrame(const char* self, int runs) {
  std::vector<double> exec_ms, create_ms, cpu_ms;
  std::string renderer;
  for (int i = 0; i < runs; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes the read end it would
    // otherwise inherit.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char mode[] = "child-frame";
    char* argv[] = {const_cast<char*>(self), mode, nullptr};
    pid_t pid = -1;
    const long long started = NowNs();
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end; otherwise the read loop below would never see
    // end-of-file once the child exits.
    close(fds[1]);
    if (rc != 0) return 1;
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long frame = 0, since_create = 0;
    double cpu = 0;
    char name[32] = {};
    // A run counts only on a normal exit with status 0 and all four fields parsed. %31s keeps the
    // renderer name inside name's 32 bytes.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lld %lld %lf %31s", &frame, &since_create, &cpu, name) != 4) {
      std::fprintf(stderr, "run %d failed: %s\n", i, out.c_str());
      return 1;
    }
    // Each run overwrites this, so the printed renderer is the last run's.
    renderer = name;
    exec_ms.push_back(static_cast<double>(frame - started) / 1e6);
    create_ms.push_back(static_cast<double>(since_create) / 1e6);
    cpu_ms.push_back(cpu);
  }
  // v is taken by value so that sorting leaves the caller's vector alone. With an even count the
  // median is the upper middle value, e.g. v[2] of 4.
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-30s min %6.1f ms  median %6.1f ms  max %6.1f ms\n", what, v.front(), v[v.size() / 2], v.back());
  };
  std::printf("renderer: %s, %d runs\n", renderer.c_str(), runs);
  report("exec to first frame", exec_ms);
  report("window create to first frame", create_ms);
  report("CPU time to first frame", cpu_ms);
  return 0;
}

int Idle(double seconds) {
  if (!support::LoadEmbeddedSkin()) return 3;
  int frames = 0;
  ui::App::Get().SetPresentObserver([&](ui::Window&) { ++frames; });
  MainWindow window;
  if (!window.Create(nullptr, "MorluneZonmart")) return 4;
  window.ShowWindow(true);
  // Counting starts only after the first frame, or after 10 s without one.
  ui::RunMessageLoop([&] { return frames > 0; }, std::chrono::seconds(10));
  auto measure = [&](const char* what) {
    // Runs the loop for 300 ms so that pending work, such as the redraw after ShowInstalling, is
    // not counted.
    ui::RunMessageLoop([] { return false; }, std::chrono::milliseconds(300));  // settle
    const int frames_before = frames;
    const double cpu = CpuSeconds();
    const auto wall = Clock::now();
    // A predicate that never holds keeps the loop running for the whole period; SECONDS 10 becomes
    // 10000 ms.
    ui::RunMessageLoop([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::duration<double>(seconds)));
    const double used = CpuSeconds() - cpu;
    const double elapsed = std::chrono::duration<double>(Clock::now() - wall).count();
    // The core share is used over elapsed time, e.g. 0.05 s of CPU in 10.0 s prints 0.500 %.
    std::printf("%-36s %.3f s CPU in %.1f s: %.3f %% of one core, %d frames\n", what, used, elapsed,
                100.0 * used / elapsed, frames - frames_before);
  };
  std::printf("renderer: %s\n", std::string(ui::RendererName()).c_str());
  measure("idle on the start card");
  window.ShowInstalling();
  measure("idle installing (5 s carousel)");
  ui::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "child-frame") return ChildFrame();
  // A RUNS below 1, or one atoi cannot read (giving 0), becomes 1; with no RUNS given, 20 runs are
  // made.
  if (mode == "first-frame") return FirstFrame(argv[0], argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
  // SECONDS below 1 is raised to 1.0; with no SECONDS given, 10.0 is used.
  if (mode == "idle") return Idle(argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0);
  std::fprintf(stderr, "usage: ui_window_bench first-frame [RUNS] | idle [SECONDS]\n");
  return 2;
}
