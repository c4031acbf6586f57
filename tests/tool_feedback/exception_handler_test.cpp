#include "tool/exception_handler.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string_view>

#include <gtest/gtest.h>

#include "common/base/log.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tool/crash_line.h"

namespace {

namespace fs = std::filesystem;

struct ChildEnd {
  bool signaled = false;
  int signal = 0;
  int exit_code = -1;
};

struct CrashLine {
  std::uint64_t code = 0;
  std::uint64_t tid = 0;
  std::uint64_t pid = 0;
};

class ExceptionHandlerTest : public ::testing::Test {
 protected:
  // Runs the crash child; a sanitizer runtime in it must leave the fatal signals to the
  // logger, as in a normal build.
  ChildEnd Run(const std::string& mode) {
    support::ScopedEnv asan("ASAN_OPTIONS",
                            "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                            "detect_leaks=0:allow_user_segv_handler=1");
    const pid_t pid = support::StartProgram(VANTREL_TEST_CRASH_CHILD, {folder_.path().string(), mode}, true);
    EXPECT_GT(pid, 0);
    pid_ = static_cast<std::uint64_t>(pid);
    int status = 0;
    ChildEnd end;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return end;
    end.signaled = WIFSIGNALED(status);
    end.signal = end.signaled ? WTERMSIG(status) : 0;
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
  }

  // The crash lines of the child's log, each checked against the log's line format.
  std::vector<CrashLine> CrashLines() {
    static const std::regex line(
        R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\d+)\.(\d+)\]\[ExceptionHandler\]: Crash!!!, exception code: (\d+), exception address: 0x[0-9a-f]+)");
    std::vector<CrashLine> found;
    for (const std::string& text : support::ReadLines(folder_ / "vantrel_install.log")) {
      if (text.find("Crash!!!") == std::string::npos) continue;
      std::smatch m;
      EXPECT_TRUE(std::regex_match(text, m, line)) << text;
      if (m.empty()) continue;
      found.push_back({std::stoull(m[3]), std::stoull(m[1]), std::stoull(m[2])});
    }
    return found;
  }

  support::TempFolder folder_{"crash-child"};
  std::uint64_t pid_ = 0;
};

TEST_F(ExceptionHandlerTest, AFatalSignalLeavesOneLineAndStillEndsTheProcess) {
  struct Case {
    const char* mode;
    int signal;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"segv", SIGSEGV, 3221225477u},   // access violation
      {"abort", SIGABRT, 1073741845u},  // fatal application exit
      {"fpe", SIGFPE, 3221225620u},     // integer divide by zero
      {"ill", SIGILL, 3221225501u},     // illegal instruction
      {"bus", SIGBUS, 3221225478u},     // in-page error
      {"stack", SIGSEGV, 3221225477u},  // a stack overflow, logged from the alternate stack
      {"nested", SIGSEGV, 3221225477u}, // the handler that was there before crashes itself
      {"thread-stack", SIGSEGV, 3221225477u},  // a stack overflow on a worker thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(folder_ / "vantrel_install.log");
    const ChildEnd end = Run(c.mode);
    EXPECT_TRUE(end.signaled) << "exit code " << end.exit_code;
    EXPECT_EQ(end.signal, c.signal);
    const auto lines = CrashLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, c.code);
    EXPECT_EQ(lines[0].pid, pid_);
    // The line names the thread that crashed.
    if (std::string_view(c.mode) == "thread-stack") {
      EXPECT_NE(lines[0].tid, pid_);
    } else {
      EXPECT_EQ(lines[0].tid, pid_);
    }
  }
}

TEST_F(ExceptionHandlerTest, CppExceptionsAreLoggedWhereTheyAreThrown) {
  struct Case {
    const char* mode;
    std::size_t lines;
    bool dies;
  };
  const std::vector<Case> cases = {
      {"caught", 1, false},          // thrown and caught by the program itself
      {"caught-library", 1, false},  // thrown inside the C++ runtime library
      {"rethrown", 2, false},        // thrown, then thrown again by "throw;"
      {"uncaught", 1, true},         // the line reaches the file before the abort, which adds none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(folder_ / "vantrel_install.log");
    const ChildEnd end = Run(c.mode);
    if (c.dies) {
      EXPECT_TRUE(end.signaled);
      EXPECT_EQ(end.signal, SIGABRT);
    } else {
      EXPECT_EQ(end.exit_code, 0);
    }
    const auto lines = CrashLines();
    ASSERT_EQ(lines.size(), c.lines);
    for (const CrashLine& line : lines) EXPECT_EQ(line.code, tool::kCppExceptionCode);
  }
}

TEST_F(ExceptionHandlerTest, WithoutALogTheProcessStillDiesOfItsSignal) {
  const ChildEnd end = Run("no-log");
  EXPECT_TRUE(end.signaled);
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_FALSE(fs::exists(folder_ / "vantrel_install.log"));
}

TEST(CrashLineTest, FormattedLikeEveryOtherLogLine) {
  tool::CrashLineFields fields;
  fields.epoch_ms = 1797210123456;  // 2026-12-14 01:02:03.456 UTC
  fields.utc_offset_seconds = 8 * 3600;
  fields.thread_id = 4321;
  fields.process_id = 1234;
  fields.code = tool::kCppExceptionCode;
  fields.address = 0x7f00ABCDEF;
  char line[256];
  const std::size_t length = tool::FormatCrashLine(fields, line, sizeof line);
  const std::string expected =
      base::FormatLogLine("[12-14 09:02:03.456]", 4321, 1234, "ExceptionHandler",
                          "Crash!!!, exception code: 3765269347, exception address: 0x7f00abcdef") +
      "\n";
  EXPECT_EQ(std::string(line, length), expected);

  // Across a day, a month and a leap day, before and after UTC.
  struct Case {
    std::int64_t epoch_ms;
    std::int64_t offset;
    const char* stamp;
  };
  const std::vector<Case> cases = {
      {1709251199999, 0, "[02-29 23:59:59.999]"},        // 2024-02-29T23:59:59.999Z
      {1709251199999, 1, "[03-01 00:00:00.999]"},
      {1704067200000, -3600, "[12-31 23:00:00.000]"},    // 2024-01-01T00:00Z, an hour west
      {0, 0, "[01-01 00:00:00.000]"},
  };
  for (const Case& c : cases) {
    fields.epoch_ms = c.epoch_ms;
    fields.utc_offset_seconds = c.offset;
    const std::size_t n = tool::FormatCrashLine(fields, line, sizeof line);
    EXPECT_EQ(std::string(line, 20), c.stamp) << std::string(line, n);
  }

  // A short buffer is never written past.
  char small[16];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(tool::FormatCrashLine(fields, small, 10), 10u);
  EXPECT_EQ(small[10], 'x');
}

TEST(CrashLineTest, TheLocalTimeMatchesTheLogsStamp) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  tool::CrashLineFields fields;
  fields.epoch_ms = static_cast<std::int64_t>(now) * 1000 + 7;
  fields.utc_offset_seconds = local.tm_gmtoff;
  char line[256];
  tool::FormatCrashLine(fields, line, sizeof line);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%m-%d %H:%M:%S.007]", &local);
  EXPECT_EQ(std::string(line, 20), stamp);
}

}  // namespace
