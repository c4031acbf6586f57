// Every exchange with the outside against a hostile network: the testbed holds the answer
// before its status line, holds it after its headers, trickles it a byte a second or
// resets the connection mid-body. Each cell runs the packed installer in the run where
// that exchange happens (silent, the main window headless, the compact window headless)
// and checks that the run ends within its bound with its code and log line, that no
// process of the product is left, and that the next run, the fault cleared, installs.
//
// Cells left out:
// - recall and the feedback groups are one exchange here (the group settings are the only
//   recall query), made by the windows only;
// - the app detail and its icon are fetched by the compact window only, before it opens;
// - the carousel images are fetched by the main window only;
// - a HEAD answer has no body: only the hold applies to the archive probe;
// - the diagnosis upload starts from the feedback box of a window, by the user's hand:
//   the main window run whose setup failed, the user sending it from the feedback box.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/net/backend_paths.h"
#include "kits/ui/automation.h"
#include "testbed/fixtures/content_answers.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The backend paths are literals: their data ends with a NUL.
constexpr const char* kPolicyPath = net::kDownloaderPolicyPath.data();
constexpr const char* kRecallPath = net::kRecallPath.data();
constexpr const char* kAppDetailPath = net::kAppDetailPath.data();
constexpr const char* kArchivePath = "/files/MorluneStore.7z";
constexpr const char* kCarouselPath = "/img/carousel.png";
constexpr const char* kIconPath = "/img/icon.png";
constexpr const char* kUploadPath = "/upload/callback_log";
constexpr const char* kAppId = "com.example.game";

// The failure texts of the main window.
constexpr const char* kNetworkFailure = "网络下载失败，请检查网络后重新安装";
constexpr const char* kOtherFailure = "安装失败，请重试";

// Every bound of a run sits at its floor under this scale, and retry pauses shrink.
constexpr const char* kTimeScale = "0.02";
// A run with every retry of its exchange spent (fifteen of them, at the floor of the
// bounds) ends well within this.
constexpr auto kRunBound = 45s;
// The engine's probe is tried twice in each of its fifteen attempts, and libcurl counts a
// stall in whole seconds, so a held probe costs about 3 s an attempt before the fallback.
constexpr auto kHeldProbeBound = 70s;
// Past this the run is killed, so a hang or a trickle waited out shows as a failed cell,
// not a stuck suite.
constexpr auto kRunLimit = 75s;

enum class RunKind { kSilent, kWindow, kCompact };
enum class Fault { kHold, kHeadersThenHold, kTrickle, kReset };

const char* RunName(RunKind run) {
  switch (run) {
    case RunKind::kSilent: return "Silent";
    case RunKind::kWindow: return "Window";
    case RunKind::kCompact: return "Compact";
  }
  return "?";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kHold: return "Hold";
    case Fault::kHeadersThenHold: return "HeadersThenHold";
    case Fault::kTrickle: return "Trickle";
    case Fault::kReset: return "Reset";
  }
  return "?";
}

json HttpFault(Fault fault) {
  switch (fault) {
    case Fault::kHold: return {{"hold", "before_headers"}};
    case Fault::kHeadersThenHold: return {{"hold", "after_headers"}};
    case Fault::kTrickle: return {{"rate_bytes_per_sec", 1}};
    case Fault::kReset: return {{"reset_after_bytes", 5}, {"rst", true}};
  }
  return nullptr;
}

const char* ReportMode(Fault fault) {
  switch (fault) {
    case Fault::kHold: return "hang";
    case Fault::kHeadersThenHold: return "stall";
    case Fault::kTrickle: return "trickle";
    case Fault::kReset: return "reset";
  }
  return "normal";
}

// One outside exchange: where its fault goes, and how a run hit by it ends.
struct Exchange {
  const char* name;
  std::vector<RunKind> runs;
  std::vector<Fault> faults;
  const char* path;          // nullptr: the report service
  json fault_extra;          // keys added to each fault (a method)
  json before;               // faults set first on the path (the engine's probe refused)
  int exit_code;             // of the run hit by the fault
  const char* log_line;      // in the log of that run; nullptr for none
  const char* window_text;   // the main window's failure text, for a failed run
  bool diagnosis = false;    // the setup fails, and the user sends the diagnosis
  std::chrono::seconds bound = kRunBound;
};

const std::vector<Fault> kAllFaults{Fault::kHold, Fault::kHeadersThenHold, Fault::kTrickle, Fault::kReset};
const std::vector<RunKind> kBothRuns{RunKind::kSilent, RunKind::kWindow};

const std::vector<Exchange>& Exchanges() {
  static const std::vector<Exchange> exchanges{
      {"Policy", kBothRuns, kAllFaults, kPolicyPath, json::object(), nullptr, 0, "http request fail, error_code: ",
       nullptr},
      {"Manifest", kBothRuns, kAllFaults, e2e::kClientUpdatePath, json::object(), nullptr, 1,
       "winhttp post error, httpcode ", kNetworkFailure},
      {"FeedbackGroups", {RunKind::kWindow}, kAllFaults, kRecallPath, json::object(), nullptr, 0, nullptr, nullptr},
      {"Carousel", {RunKind::kWindow}, kAllFaults, kCarouselPath, json::object(), nullptr, 0, nullptr, nullptr},
      {"AppDetail", {RunKind::kCompact}, kAllFaults, kAppDetailPath, json::object(), nullptr, 0,
       "no app detail for com.example.game", nullptr},
      {"AppIcon", {RunKind::kCompact}, kAllFaults, kIconPath, json::object(), nullptr, 0, "app icon download fail",
       nullptr},
      {"ArchiveProbe", kBothRuns, {Fault::kHold}, kArchivePath, {{"method", "HEAD"}}, nullptr, 0,
       "download success MorluneStore", nullptr, false, kHeldProbeBound},
      {"ArchiveBody", kBothRuns, kAllFaults, kArchivePath, {{"method", "GET"}}, nullptr, 2,
       "winhttp download error, httpcode ", kNetworkFailure},
      {"FallbackBody", kBothRuns, kAllFaults, kArchivePath, {{"method", "GET"}},
       {{"method", "HEAD"}, {"head_status", 500}}, 2, "winhttp download error, httpcode ", kNetworkFailure},
      {"ReportService", kBothRuns, kAllFaults, nullptr, json::object(), nullptr, 0, nullptr, nullptr},
      {"DiagnosisUpload", {RunKind::kWindow}, kAllFaults, kUploadPath, json::object(), nullptr, 3,
       "upload diagnosis fail, error code [", kOtherFailure, true},
  };
  return exchanges;
}

struct Cell {
  size_t exchange;
  RunKind run;
  Fault fault;
};

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (size_t i = 0; i < Exchanges().size(); ++i) {
    for (RunKind run : Exchanges()[i].runs) {
      for (Fault fault : Exchanges()[i].faults) cells.push_back({i, run, fault});
    }
  }
  return cells;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(Exchanges()[info.param.exchange].name) + "_" + RunName(info.param.run) + "_" +
         FaultName(info.param.fault);
}

// Processes other than this test and the testbed that run in `prefix`: the installer and
// whatever it started inherit VANTREL_PREFIX.
std::vector<std::string> ProductProcesses(const fs::path& prefix, pid_t testbed) {
  const std::string mark = "VANTREL_PREFIX=" + prefix.string();
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || pid == testbed) continue;
    const std::string environ = support::ReadFile(entry.path() / "environ");
    bool ours = false;
    for (size_t at = 0; at < environ.size() && !ours;) {
      const size_t end = environ.find('\0', at);
      ours = environ.compare(at, end == std::string::npos ? std::string::npos : end - at, mark) == 0;
      at = end == std::string::npos ? environ.size() : end + 1;
    }
    if (!ours) continue;
    std::string cmdline = support::ReadFile(entry.path() / "cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    found.push_back(name + ": " + cmdline);
  }
  return found;
}

class HostileNetwork : public e2e::EndToEnd, public ::testing::WithParamInterface<Cell> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("VANTREL_TIME_SCALE", kTimeScale, 1);
    // The feedback page goes to a recording stand-in, never to a real browser.
    fs::create_directories(prefix_.root() / "bin");
    fs::copy_file(VANTREL_FAKE_PROGRAM, prefix_.root() / "bin" / "xdg-open");
    path_.Set((prefix_.root() / "bin").string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));
    Publish({{"MorluneStore", 1}});
    ASSERT_TRUE(testbed_->SetAnswer(kPolicyPath, {{"status", 200}, {"body", testbed::PolicyAnswer(0, "", "")}}));
    ASSERT_TRUE(testbed_->SetAnswer(
        kRecallPath, {{"status", 200},
                      {"body", testbed::RecallAnswer(testbed::TikoGroupFieldS(123456789, "https://group.example/j"))}}));
    json record = testbed::AppRecord(kAppId, "Example Game", 1);
    record["icon"] = testbed_->Url(kIconPath);
    ASSERT_TRUE(testbed_->SetAnswer(kAppDetailPath,
                                    {{"status", 200}, {"body", testbed::AppDetailAnswer({{kAppId, record}})}}));
    const std::string image(4096, 'i');
    ASSERT_TRUE(testbed_->PutFile(kCarouselPath, image));
    ASSERT_TRUE(testbed_->PutFile(kIconPath, image));
    // The main window shows the carousel image from the testbed.
    ASSERT_EQ(installer_.Pack(json{{"channel_id", 4242},
                                   {"install_mode", 2},
                                   {"carousel_image_url", {testbed_->Url(kCarouselPath)}}}
                                  .dump()),
              0);
  }
  void TearDown() override {
    ::setenv("VANTREL_TIME_SCALE", "0", 1);
    EndToEnd::TearDown();
  }

  const Exchange& Row() const { return Exchanges()[GetParam().exchange]; }

  void SetCellFault() {
    const Exchange& row = Row();
    if (row.diagnosis) {
      Publish({{"MorluneStore", 1, 67}});
      // An answer with a body, for the faults of a body to act on.
      ASSERT_TRUE(testbed_->SetAnswer(kUploadPath, {{"status", 200}, {"body", {{"code", 0}}}}));
    }
    if (!row.path) {
      ASSERT_TRUE(testbed_->SetReportMode(ReportMode(GetParam().fault))) << testbed_->last_error();
      return;
    }
    if (!row.before.is_null()) {
      ASSERT_TRUE(testbed_->SetFault(row.path, row.before)) << testbed_->last_error();
    }
    json fault = HttpFault(GetParam().fault);
    fault.update(row.fault_extra);
    ASSERT_TRUE(testbed_->SetFault(row.path, fault)) << testbed_->last_error();
  }
  void ClearCellFault() {
    const Exchange& row = Row();
    if (row.diagnosis) Publish({{"MorluneStore", 1}});
    if (!row.path) {
      ASSERT_TRUE(testbed_->SetReportMode("normal"));
    } else {
      ASSERT_TRUE(testbed_->ClearFaults(row.path));
    }
  }

  // Runs the installer in `run`, playing the user of its window: the main window is
  // closed once it shows a failure, the quit confirmed (a successful run closes it by
  // itself); the compact window is cancelled once it is open. The exit code, -1 when it
  // had to be killed.
  int RunAs(RunKind run, std::chrono::milliseconds* took) {
    std::vector<std::string> args{"--mode=2"};
    if (run == RunKind::kWindow) args = {"--mode=1"};
    if (run == RunKind::kCompact) args = {"--mode=0", "--install-ui=1", std::string("--app-id=") + kAppId};
    support::ScopedEnv renderer("VANTREL_UI", "headless");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = support::StartProgram(installer_.path(), args, true);
    if (pid <= 0) return -1;
    int step = 0;
    int status = 0;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (std::chrono::steady_clock::now() - start > kRunLimit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        *took = kRunLimit;
        return -1;
      }
      if (run != RunKind::kSilent) step = PlayUser(run, step);
      std::this_thread::sleep_for(100ms);
    }
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The user's next step once the windows show it is due; the steps done so far.
  int PlayUser(RunKind run, int step) {
    const auto click = [](std::string_view window_class, const char* control) {
      const auto window = ui::FindWindow(window_class);
      return window && ui::AskWindow(window->socket, {{"op", "click"}, {"control", control}}, 5s).ok;
    };
    if (run == RunKind::kCompact) return step > 0 || click("vantrel_install_sdk", "cancel_btn") ? 1 : 0;
    // With the diagnosis: the feedback box first, sent from its forum button with the
    // diagnosis option as it comes (ticked).
    if (step == 1 && Row().diagnosis) return click("vantrel_install_feedback_box", "forum_btn") ? 2 : 1;
    if (step == 2 && Row().diagnosis) return click("vantrel_install", "close_btn") ? 3 : 2;
    if (step == (Row().diagnosis ? 3 : 1)) return click("vantrel_install_messagebox", "confirm_btn") ? step + 1 : step;
    if (step > 0) return step;
    const auto window = ui::FindWindow("vantrel_install");
    if (!window) return 0;
    const auto text = ui::AskWindow(window->socket, {{"op", "text"}, {"control", "installing_precent_label"}}, 5s);
    if (!text.ok) return 0;
    const std::string shown = text.body.value("text", "");
    if (shown != kNetworkFailure && shown != kOtherFailure) return 0;
    window_text_ = shown;
    return click("vantrel_install", Row().diagnosis ? "feedback_icon" : "close_btn") ? 1 : 0;
  }

  std::string window_text_;
  support::ScopedEnv path_{"PATH"};
};

TEST_P(HostileNetwork, RunEndsInItsBoundAndTheNextRunInstalls) {
  const Exchange& row = Row();
  const RunKind run = GetParam().run;
  SetCellFault();

  std::chrono::milliseconds took{0};
  const int code = RunAs(run, &took);
  const std::string log = Log();
  EXPECT_LT(took, row.bound) << "the run took " << took.count() << " ms\n" << log;
  EXPECT_EQ(code, row.exit_code) << log;
  if (row.log_line) {
    EXPECT_NE(log.find(row.log_line), std::string::npos) << row.log_line << "\n" << log;
  }
  if (run == RunKind::kWindow && row.window_text) {
    EXPECT_EQ(window_text_, row.window_text);
  }

  std::vector<std::string> left;
  support::WaitFor([&] { return (left = ProductProcesses(prefix_.root(), testbed_->pid())).empty(); }, 5s);
  EXPECT_TRUE(left.empty()) << "left running:\n" << ::testing::PrintToString(left);
  for (const auto& line : left) ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);

  // The next run installs, unless this one already did.
  ClearCellFault();
  std::chrono::milliseconds next_took{0};
  EXPECT_EQ(RunAs(RunKind::kSilent, &next_took), 0) << Log();
  const std::string next_log = Log().substr(std::min(log.size(), Log().size()));
  EXPECT_TRUE(log.find("install comps success") != std::string::npos ||
              next_log.find("install comps success") != std::string::npos)
      << next_log;
}

INSTANTIATE_TEST_SUITE_P(Matrix, HostileNetwork, ::testing::ValuesIn(Cells()), CellName);

}  // namespace
