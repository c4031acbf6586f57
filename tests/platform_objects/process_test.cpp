/*
 * Checks how the platform layer starts programs: Windows paths are mapped into the test prefix,
 * host paths and bare names found on PATH are run directly, and failures come back as Windows
 * error codes. The ProcessTest fixture puts a tools folder of symlinks to the helper program ahead
 * of PATH, so fake openers, regsvr32 and the helper's own modes (exit, raise, args, pwd, sleep)
 * report what they received through files under root_. Arguments are joined in Windows style and
 * must arrive unchanged, with no shell involved. Timed, de-elevated and shell-open launches,
 * lookup of processes by name, the elevation override and URL detection are covered too.
 */
#include "platform/process.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/cmdline_split.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

using namespace objects_test;
using platform::JoinWindowsArguments;
using platform::LaunchProgram;

class ProcessTest : public PrefixTest {
 protected:
  void SetUp() override {
    PrefixTest::SetUp();
    tools_ = root_ / "tools";
    fs::create_directories(tools_);
    record_ = root_ / "record.json";
  }
  void TearDown() override {
    // Children whose pids came through PidFrom may still be sleeping; they are killed here so a
    // failed test does not leave them running.
    for (pid_t pid : stray_) kill(pid, SIGKILL);
    PrefixTest::TearDown();
  }

  // Puts the helper on PATH under a tool's name; it records its arguments in record_.
  void InstallFake(const std::string& tool) { fs::create_symlink(kHelper, tools_ / tool); }

  std::vector<std::string> Recorded() {
    const auto text = WaitForFile(record_);
    // A sentinel rather than a throw, so a missing record shows as a readable mismatch in the
    // caller's EXPECT_EQ.
    if (!text) return {"<nothing recorded>"};
    return nlohmann::json::parse(*text).get<std::vector<std::string>>();
  }

  // Copies the helper into the prefix at a Windows path.
  std::string HelperAt(const std::string& windows_path) {
    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest assertions that return need a void
    // function.
    const auto host = platform::ToHostPath(windows_path);
    EXPECT_TRUE(host);
    fs::create_directories(host->parent_path());
    // Overwriting lets several tests copy the helper to the same Windows path.
    fs::copy_file(kHelper, *host, fs::copy_options::overwrite_existing);
    return windows_path;
  }

  pid_t PidFrom(const fs::path& file) {
    // The helper's sleep mode writes its own pid to this file; -1 means it never appeared.
    const auto text = WaitForFile(file);
    if (!text) return -1;
    const pid_t pid = std::stoi(*text);
    // Recorded so that TearDown kills the child even when the test stops early.
    stray_.push_back(pid);
    return pid;
  }

  fs::path tools_;
  fs::path record_;
  std::vector<pid_t> stray_;
};

TEST_F(ProcessTest, ExitCodesOfWaitedChildren) {
  const std::string helper = kHelper.string();
  struct Case {
    std::string arguments;
    int code;
  };
  // A child killed by a signal reports kExitKilledBySignalBase plus the signal number, e.g. "raise
  // 9" gives the base + 9; the helper exits 100 on a mode it does not know.
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"raise 9", platform::kExitKilledBySignalBase + 9},
      {"raise 11", platform::kExitKilledBySignalBase + 11},
      {"raise 15", platform::kExitKilledBySignalBase + 15},
      {"no-such-mode", 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchProgram(helper, c.arguments, true), c.code) << c.arguments;
  }
}

TEST_F(ProcessTest, ProgramsByWindowsPathHostPathAndPath) {
  const std::string windows = HelperAt("C:\\Program Files\\Vantrel\\Setup.exe");
  EXPECT_EQ(LaunchProgram(windows, "exit 7", true), 7);
  // Only the drive letter is matched without regard to case; below it the prefix is
  // case-sensitive, so the lowercased path is not found.
  EXPECT_EQ(LaunchProgram("c:/program files/Vantrel/Setup.exe", "exit 7", true), platform::kErrorFileNotFound)
      << "the prefix is case-sensitive below the drive";
  EXPECT_EQ(LaunchProgram(kHelper.string(), "exit 8", true), 8);

  fs::create_symlink(kHelper, tools_ / "vantrel-tool");
  // A bare program name is resolved through the PATH search.
  ScopedEnv path("PATH", tools_.string() + ":" + getenv("PATH"));
  EXPECT_EQ(LaunchProgram("vantrel-tool", "exit 9", true), 9);
}

TEST_F(ProcessTest, StartFailuresGiveWindowsCodes) {
  const fs::path not_exec = root_ / "plain.bin";
  // The ELF magic number is followed by junk and the file is executable, so the start fails as a
  // bad format rather than as a missing file.
  WriteFile(not_exec, "\x7f" "ELF garbage");
  chmod(not_exec.c_str(), 0755);
  HelperAt("C:\\Tools\\tool.exe");
  HelperAt("C:\\Tools\\noexec.exe");
  // Without execute permission the start is refused as access denied.
  chmod(platform::ToHostPath("C:\\Tools\\noexec.exe")->c_str(), 0644);

  struct Case {
    std::string program;
    std::string folder;
    int code;
  };
  // Relative Windows paths, UNC paths and an empty program all count as not found; a working
  // folder that is missing or relative gives kErrorDirectory.
  const std::vector<Case> cases = {
      {"C:\\Missing\\Setup.exe", "", platform::kErrorFileNotFound},
      {(root_ / "missing").string(), "", platform::kErrorFileNotFound},
      {"no-such-tool-anywhere", "", platform::kErrorFileNotFound},
      {"relative\\Setup.exe", "", platform::kErrorFileNotFound},
      {"\\\\server\\share\\Setup.exe", "", platform::kErrorFileNotFound},
      {"", "", platform::kErrorFileNotFound},
      {not_exec.string(), "", platform::kErrorBadExeFormat},
      {"C:\\Tools\\noexec.exe", "", platform::kErrorAccessDenied},
      {"C:\\Tools\\tool.exe", "C:\\No\\Such\\Folder", platform::kErrorDirectory},
      {"C:\\Tools\\tool.exe", "relative", platform::kErrorDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchProgram(c.program, "exit 0", true, c.folder), c.code) << c.program << " in " << c.folder;
  }
}

TEST_F(ProcessTest, ArgumentsArriveLiterallyWithoutAShell) {
  const fs::path out = root_ / "args.json";
  const fs::path marker = root_ / "marker";
  const std::vector<std::string> expected = {
      "$(touch " + marker.string() + ")", "; rm -rf " + root_.string(), "`touch " + marker.string() + "`",
      "a b", "", R"(quote"d)", R"(C:\Program Files\)", "*", "%1", "\xe4\xb8\xad"};
  std::vector<std::string> all = {"args", out.string()};
  all.insert(all.end(), expected.begin(), expected.end());
  // The helper's args mode writes every argument after the output file to it as a JSON array.
  ASSERT_EQ(LaunchProgram(kHelper.string(), JoinWindowsArguments(all), true), 0);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(out)).get<std::vector<std::string>>(), expected);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(root_));

  // The installer's own argument style.
  ASSERT_EQ(LaunchProgram(kHelper.string(),
                          "args " + out.string() + R"( --install "1" --no-create-service "" --from "2" )", true),
            0);
  // A quoted empty "" stays as an empty argument, and the trailing space adds none.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(out)).get<std::vector<std::string>>(),
            (std::vector<std::string>{"--install", "1", "--no-create-service", "", "--from", "2"}));
}

TEST_F(ProcessTest, WorkingFolderIsMapped) {
  const auto host = platform::ToHostPath("C:\\Users\\Work Dir");
  fs::create_directories(*host);
  const fs::path out = root_ / "pwd.txt";
  const std::string args = JoinWindowsArguments({"pwd", out.string()});
  ASSERT_EQ(LaunchProgram(kHelper.string(), args, true, "C:\\Users\\Work Dir"), 0);
  // The child reports its resolved folder, so it is compared with the canonical host path; a host
  // path is used as is, and an empty folder keeps this process's current folder.
  EXPECT_EQ(fs::path(ReadFile(out)), fs::canonical(*host));
  ASSERT_EQ(LaunchProgram(kHelper.string(), args, true, root_.string()), 0);
  EXPECT_EQ(fs::path(ReadFile(out)), fs::canonical(root_));
  ASSERT_EQ(LaunchProgram(kHelper.string(), args, true, ""), 0);
  EXPECT_EQ(fs::path(ReadFile(out)), fs::current_path());
}

TEST_F(ProcessTest, NotWaitingReturnsZeroAndTheChildRuns) {
  const fs::path out = root_ / "late.json";
  // Without waiting the call returns 0 at once; WaitForFile then polls until the child has written
  // its output.
  EXPECT_EQ(LaunchProgram(kHelper.string(), JoinWindowsArguments({"args", out.string(), "x"}), false), 0);
  ASSERT_TRUE(WaitForFile(out));
  EXPECT_EQ(ReadFile(out), R"(["x"])");
}

TEST_F(ProcessTest, TimedLaunchesLeaveALongChildRunning) {
  const fs::path pid_file = root_ / "long.pid";
  const std::string args = JoinWindowsArguments({"sleep", pid_file.string(), "60000"});
  // The helper sleeps 60 s, longer than the launch waits, so kStillActive comes back and the child
  // is left alive.
  EXPECT_EQ(platform::LaunchWithTimeout(kHelper.string(), args), platform::kStillActive);
  const pid_t pid = PidFrom(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0) << "the child must still run after the time-out";

  // A child that finishes in time passes its own exit code back.
  EXPECT_EQ(platform::LaunchWithTimeout(kHelper.string(), "exit 4"), 4);
  EXPECT_EQ(platform::LaunchDeElevated(kHelper.string(), "exit 5"), 5);
  EXPECT_EQ(platform::LaunchDeElevated("C:\\Missing\\assistant.exe", ""), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::LaunchDeElevated((root_ / "missing").string(), ""), platform::kErrorFileNotFound);
}

TEST_F(ProcessTest, DeElevatedLaunchDropsToTheInvokingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root process drops its user";
  // Passes only if the shell runs as uid and gid 65534 with a HOME other than /root.
  const std::string check = R"(-c "test $(id -u) = 65534 && test $(id -g) = 65534 && test $HOME != /root")";
  {
    ScopedEnv sudo_uid("SUDO_UID", "65534");
    ScopedEnv sudo_gid("SUDO_GID", "65534");
    EXPECT_EQ(platform::LaunchDeElevated("/bin/sh", check), 0);
  }
  {
    ScopedEnv pkexec("PKEXEC_UID", "65534");
    EXPECT_EQ(platform::LaunchDeElevated("/bin/sh", check), 0);
  }
  {
    ScopedEnv bogus("SUDO_UID", "65534; id");
    // A SUDO_UID that is not a plain number is ignored and the program runs as root.
    EXPECT_EQ(platform::LaunchDeElevated("/bin/sh", R"(-c "test $(id -u) = 0")"), 0) << "unusable: run as is";
  }
  EXPECT_EQ(platform::LaunchDeElevated("/bin/sh", R"(-c "test $(id -u) = 0")"), 0);
}

TEST_F(ProcessTest, UrlsAndDocumentsGoToXdgOpenLiterally) {
  InstallFake("xdg-open");
  ScopedEnv path("PATH", tools_.string() + ":" + getenv("PATH"));
  ScopedEnv record("VANTREL_TEST_RECORD", record_.string());

  // Quotes, $( ) and ; in the URL must reach the opener as one untouched argument.
  const std::string url = "https://support.example/product/1?nickname=x&avatar=\"a b\"&q=$(id);rm";
  EXPECT_EQ(platform::OpenWithShell(url, true), 0);
  EXPECT_EQ(Recorded(), std::vector<std::string>{url});

  // Removing the record makes Recorded wait for this call's write rather than read the previous
  // one.
  fs::remove(record_);
  // A URL given to LaunchProgram goes to the opener and its arguments are dropped.
  EXPECT_EQ(LaunchProgram(url, "ignored args", false), 0);
  EXPECT_EQ(Recorded(), std::vector<std::string>{url});

  // A document inside the prefix: its host path goes to the opener.
  const auto doc = platform::ToHostPath("C:\\Users\\me\\readme.txt");
  WriteFile(*doc, "text");
  fs::remove(record_);
  EXPECT_EQ(LaunchProgram("C:\\Users\\me\\readme.txt", "", true), 0);
  EXPECT_EQ(Recorded(), std::vector<std::string>{doc->string()});

  // A target that starts with a dash is refused, as is an empty one.
  EXPECT_EQ(platform::OpenWithShell("--help", true), platform::kErrorInvalidParameter);
  EXPECT_EQ(platform::OpenWithShell("", true), platform::kErrorInvalidParameter);
  {
    ScopedEnv exit_code("VANTREL_TEST_EXIT", "4");
    // The fake opener exits with VANTREL_TEST_EXIT, and that code is passed back.
    EXPECT_EQ(platform::OpenWithShell("https://x.example/", true), 4);
  }
  ScopedEnv no_path("PATH", (root_ / "empty").string());
  // With no opener on PATH the result is kErrorNoAssociation.
  EXPECT_EQ(platform::OpenWithShell("https://x.example/", true), platform::kErrorNoAssociation);
}

TEST_F(ProcessTest, RegisterLibraryRunsRegsvr32) {
  InstallFake("regsvr32");
  ScopedEnv path("PATH", tools_.string() + ":" + getenv("PATH"));
  ScopedEnv record("VANTREL_TEST_RECORD", record_.string());
  const std::string dll = "C:\\Program Files\\Vantrel\\context_menu_ext.dll";
  EXPECT_EQ(platform::RegisterLibrary(dll, false), 0);
  // Registration passes /s before the library path; unregistering adds /u between them.
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"/s", dll}));
  fs::remove(record_);
  {
    ScopedEnv exit_code("VANTREL_TEST_EXIT", "3");
    EXPECT_EQ(platform::RegisterLibrary(dll, true), 3);
  }
  // Read after the scope, since the failing run still wrote its record.
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"/s", "/u", dll}));
  ScopedEnv no_path("PATH", (root_ / "empty").string());
  EXPECT_EQ(platform::RegisterLibrary(dll, false), platform::kErrorFileNotFound);
}

TEST_F(ProcessTest, SnapshotFindsChildrenByNameCaseInsensitively) {
  const std::string program = HelperAt("C:\\Program Files\\Vantrel\\SnapChild.EXE");
  const fs::path pid_file = root_ / "snap.pid";
  ASSERT_EQ(LaunchProgram(program, JoinWindowsArguments({"sleep", pid_file.string(), "60000"}), false), 0);
  const pid_t pid = PidFrom(pid_file);
  ASSERT_GT(pid, 0);
  for (const std::string name : {"SnapChild.EXE", "snapchild.exe", "SNAPCHILD.EXE"}) {
    // The whole image file name must match, in any letter case.
    const auto found = platform::FindProcessesByName(name);
    EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end()) << name;
  }
  // A missing extension, a dropped first letter or an extra suffix finds nothing, and neither does
  // an empty name.
  for (const std::string name : {"SnapChild", "napChild.exe", "SnapChild.exe2", ""}) {
    const auto found = platform::FindProcessesByName(name);
    EXPECT_EQ(std::find(found.begin(), found.end(), pid), found.end()) << name;
  }
  kill(pid, SIGKILL);
}

TEST(ProcessFacts, ModuleFileNameAndElevation) {
  EXPECT_EQ(platform::ModuleFileName(), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(platform::ModuleFileName().filename(), "platform_objects_tests");
  const auto self = platform::FindProcessesByName("platform_objects_tests");
  EXPECT_NE(std::find(self.begin(), self.end(), getpid()), self.end());
}

TEST_F(ProcessTest, ElevationFollowsTheMachineOverride) {
  // Without an override the answer follows the effective uid; machine.json in the prefix then
  // forces the opposite answer.
  EXPECT_EQ(platform::IsTokenElevated(), geteuid() == 0);
  WriteFile(prefix_ / "machine.json", geteuid() == 0 ? R"({"elevated":false})" : R"({"elevated":true})");
  EXPECT_EQ(platform::IsTokenElevated(), geteuid() != 0);
}

TEST(Urls, LooksLikeUrl) {
  for (const std::string yes : {"https://x", "http://127.0.0.1:8080/a", "mailto:a@b", "vantrel://open", "ms-settings:x"}) {
    EXPECT_TRUE(platform::LooksLikeUrl(yes)) << yes;
  }
  // Drive paths, host paths, plain words, an empty scheme, a scheme that starts with a digit and a
  // scheme with a space are not URLs.
  for (const std::string no : {"C:\\x", "c:/x", "/usr/bin/x", "plain", ":x", "1http://x", "a b://x"}) {
    EXPECT_FALSE(platform::LooksLikeUrl(no)) << no;
  }
}

}  // namespace
