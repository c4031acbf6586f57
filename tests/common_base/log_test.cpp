/*
 * Tests the installer log. First the line formatter and the timestamp on their own, then a file
 * logger that lives from LogStart or LogStartIn to LogEnd, frames each run with banner lines and
 * ignores LOG calls outside that span. Further tests cover appending across runs, several threads
 * writing at once, a byte bound with a final count of dropped lines, moving aside an earlier file
 * that is already half the bound, and a rate limiter whose held-back count rides on the next
 * allowed line. The LogFile fixture calls LogEnd in TearDown, so a failed assertion never leaves
 * logging on for the next test.
 */
#include "common/base/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "platform/paths.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace {

using support::ReadFile;
using support::TempPrefix;

// "[05-31 14:02:07.045]": digits where the template has 'd'.
bool IsStamp(std::string_view text) {
  constexpr std::string_view kTemplate = "[dd-dd dd:dd:dd.ddd]";
  // A wrong length, such as two-digit milliseconds, fails before any character is compared.
  if (text.size() != kTemplate.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast to unsigned char avoids undefined behaviour when isdigit receives a negative char.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // Positions marked d accept any digit; every other position must equal the template byte.
    if (kTemplate[i] == 'd' ? !digit : text[i] != kTemplate[i]) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline adds no empty piece after a final newline, so a file ending in \n gives no extra line,
  // while blank lines inside the text are kept.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A line is the stamp, a space, [tid.pid], [function], a colon, a space and the message. The
// braces in the message stay untouched, so the message is not formatted a second time.
TEST(LogFormat, LineIsByteExact) {
  struct Case {
    std::string stamp;
    std::uint64_t tid, pid;
    std::string function, message, expected;
  } cases[] = {
      {"[05-31 14:02:07.045]", 4242, 17, "Init", "install version: 1.2.3.4",
       "[05-31 14:02:07.045] [4242.17][Init]: install version: 1.2.3.4"},
      {"[12-01 00:00:00.000]", 1, 1, "ParseCmd", "", "[12-01 00:00:00.000] [1.1][ParseCmd]: "},
      {"[01-02 03:04:05.006]", 9, 8, "F", "utf-8 \xe4\xb8\x8b\xe8\xbd\xbd {} kept",
       "[01-02 03:04:05.006] [9.8][F]: utf-8 \xe4\xb8\x8b\xe8\xbd\xbd {} kept"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::FormatLogLine(c.stamp, c.tid, c.pid, c.function, c.message), c.expected);
  }
}

TEST(LogFormat, TimeStampHasMonthDayTimeAndThreeDigitMilliseconds) {
  EXPECT_TRUE(IsStamp(base::LogTimeStamp())) << base::LogTimeStamp();
  EXPECT_FALSE(IsStamp("[05-31 14:02:07.45]"));
}

// LOG records the name of the function that calls it, which the file test expects in brackets as
// LogFromHere.
void LogFromHere() { LOG("value {} and {}", 7, "text"); }

class LogFile : public ::testing::Test {
 protected:
  void TearDown() override { base::LogEnd(); }
  TempPrefix prefix_;
};

// Seven lines are expected: two empty lines, 65 '=' signs, a stamped start line, the logged line
// with the real gettid thread id and the process id, a stamped end line and 65 '=' again. The file
// uses no carriage returns and ends with a newline.
TEST_F(LogFile, WritesBannersAndLinesAndDropsOutsideItsLife) {
  LOG("before start");
  ASSERT_TRUE(base::LogStart());
  const auto file = base::LogFilePath();
  EXPECT_EQ(file, *platform::ToHostPath(base::TemporaryRoot() + "\\vantrel_install.log"));
  LogFromHere();
  base::LogEnd();
  LOG("after end");

  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("before start"), std::string::npos);
  EXPECT_EQ(text.find("after end"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], std::string(65, '='));
  // The stamp is always 20 characters, so substr(20) is what follows it.
  EXPECT_TRUE(IsStamp(lines[3].substr(0, 20)) && lines[3].substr(20) == " log start") << lines[3];
  const std::string expected_tail = fmt::format(" [{}.{}][LogFromHere]: value 7 and text", ::syscall(SYS_gettid), ::getpid());
  EXPECT_TRUE(IsStamp(lines[4].substr(0, 20))) << lines[4];
  EXPECT_EQ(lines[4].substr(20), expected_tail);
  EXPECT_TRUE(IsStamp(lines[5].substr(0, 20)) && lines[5].substr(20) == " log end") << lines[5];
  EXPECT_EQ(lines[6], std::string(65, '='));
  EXPECT_EQ(text.back(), '\n');
}

// Two start and end cycles must leave two banner pairs in one file, and all 4 × 200 = 800 worker
// lines must be there.
TEST_F(LogFile, AppendsAcrossRunsAndKeepsEveryThreadsLines) {
  ASSERT_TRUE(base::LogStart());
  base::LogEnd();
  ASSERT_TRUE(base::LogStart());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) base::Log("Worker", "thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const auto file = base::LogFilePath();
  base::LogEnd();

  const auto lines = Lines(ReadFile(file));
  int starts = 0, ends = 0, worker = 0;
  for (const auto& line : lines) {
    if (line.ends_with(" log start")) ++starts;
    if (line.ends_with(" log end")) ++ends;
    if (line.find("][Worker]: thread ") != std::string::npos) ++worker;
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(worker, 800);
}

// A plain file at the log folder's path is replaced by a folder instead of making LogStart fail.
TEST_F(LogFile, ReplacesAFileStandingWhereTheFolderBelongs) {
  const auto folder = *platform::ToHostPath(base::TemporaryRoot());
  std::filesystem::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";
  ASSERT_TRUE(base::LogStart());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  LOG("works");
  base::LogEnd();
  // TestBody is the function gtest generates for a test's body, so that is the name LOG records
  // here.
  EXPECT_NE(ReadFile(folder / "vantrel_install.log").find("][TestBody]: works"), std::string::npos);
}

TEST_F(LogFile, UnopenableFolderLeavesLoggingOffWithoutHarm) {
  // A regular file in the path makes the folder impossible to create, even for root.
  const auto blocker = prefix_.root() / "blocker";
  std::ofstream(blocker) << "x";
  // When the start fails, logging stays off, the LOG call is ignored, and the path stays empty
  // even after LogEnd.
  EXPECT_FALSE(base::LogStartIn(blocker / "logs"));
  EXPECT_FALSE(base::LogEnabled());
  LOG("dropped");
  base::LogEnd();
  EXPECT_TRUE(base::LogFilePath().empty());
}

// Lines from several threads, far more than the file may hold.
void Flood(int threads, int lines_each) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines_each] {
      // Every line ends in 60 x's, so a line cut short anywhere is easy to detect.
      for (int i = 0; i < lines_each; ++i) base::Log("Flood", "thread {} line {} {}", t, i, std::string(60, 'x'));
    });
  }
  for (auto& w : workers) w.join();
}

// 4 × 20000 lines of over 100 bytes each, several megabytes in all, meet a 64 KiB bound. The file
// must stay within it and still hold the first line, a notice naming the bound, and, as its last
// three lines, the dropped count, the end line and the banner.
TEST_F(LogFile, AFloodStopsAtTheBoundWithTheDropCountedAndTheEndWritten) {
  constexpr std::uintmax_t kBound = 64 * 1024;
  const auto folder = prefix_.root() / "log";
  // Only the file bound changes; the queue limit keeps the library's default.
  ASSERT_TRUE(base::LogStartIn(folder, {kBound, base::kLogMaxQueuedBytes}));
  LOG("first line");
  Flood(4, 20000);
  base::LogEnd();

  const auto file = folder / "vantrel_install.log";
  EXPECT_LE(std::filesystem::file_size(file), kBound);
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("][TestBody]: first line"), std::string::npos);
  EXPECT_NE(text.find(fmt::format("the log reached its bound of {} bytes", kBound)), std::string::npos);
  // Every line is whole, the count of the dropped ones and the end banner come last.
  const auto lines = Lines(text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[lines.size() - 3].find("log line(s) dropped at the bound"), std::string::npos)
      << lines[lines.size() - 3];
  EXPECT_TRUE(lines[lines.size() - 2].ends_with(" log end"));
  EXPECT_EQ(lines.back(), std::string(65, '='));
  for (const auto& line : lines) {
    if (line.find("][Flood]: ") != std::string::npos) {
      EXPECT_TRUE(line.ends_with(std::string(60, 'x'))) << line;
    }
  }
}

// A file already at half the bound or more is moved to .old, replacing the older .old; below half,
// the new lines are appended after the old bytes. So 0 and 32767 bytes stay in place, while 32768
// and 196608 are moved.
TEST_F(LogFile, ARunFindingTheFileHalfFullMovesItAsideOnce) {
  constexpr std::uintmax_t kBound = 64 * 1024;
  const auto folder = prefix_.root() / "log";
  const auto file = folder / "vantrel_install.log";
  const auto old = folder / "vantrel_install.log.old";
  struct Case {
    std::uintmax_t existing;  // bytes already in the file
    bool moved;
  } cases[] = {{0, false}, {kBound / 2 - 1, false}, {kBound / 2, true}, {kBound * 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(old) << "older run";
    std::ofstream(file) << std::string(c.existing, 'p');
    ASSERT_TRUE(base::LogStartIn(folder, {kBound, base::kLogMaxQueuedBytes}));
    LOG("this run");
    base::LogEnd();
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("this run"), std::string::npos);
    // A moved file restarts empty and so stays within the bound; an appended one holds the old
    // bytes plus at most one bound.
    EXPECT_LE(text.size(), c.moved ? kBound : c.existing + kBound);
    EXPECT_EQ(text.starts_with(std::string(c.existing, 'p')), !c.moved);
    EXPECT_EQ(ReadFile(old), c.moved ? std::string(c.existing, 'p') : std::string("older run"));
  }
}

// Three lines per 300 ms: three pass, five are refused, and after the period the first allowed
// line reports 5 held back, the next 0. TakeHeldBack returns the refusals not yet reported, here
// 1, and resets the count to 0.
TEST(LogLimiter, LetsABurstThroughPerPeriodAndCountsTheRest) {
  base::LogLimiter limiter(3, std::chrono::milliseconds(300));
  // The starting 99 shows that each allowed call overwrites held.
  std::uint64_t held = 99;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(limiter.Allow(&held));
    EXPECT_EQ(held, 0u);
  }
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.Allow(&held));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(limiter.Allow(&held));
  EXPECT_EQ(held, 5u);  // the count goes with the first line of the next period
  EXPECT_TRUE(limiter.Allow(&held));
  EXPECT_EQ(held, 0u);
  EXPECT_TRUE(limiter.Allow(&held));
  EXPECT_FALSE(limiter.Allow(&held));
  EXPECT_EQ(limiter.TakeHeldBack(), 1u);
  EXPECT_EQ(limiter.TakeHeldBack(), 0u);
}

// Two lines per 200 ms: inputs 0 and 1 pass and 2 to 9 are held. After the pause a line reporting
// the 8 held back comes just before input 10.
TEST_F(LogFile, LimitedLinesCarryTheCountOfThoseHeldBack) {
  const auto folder = prefix_.root() / "log";
  ASSERT_TRUE(base::LogStartIn(folder));
  base::LogLimiter limiter(2, std::chrono::milliseconds(200));
  for (int i = 0; i < 10; ++i) LOG_LIMITED(limiter, "bad input {}", i);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  LOG_LIMITED(limiter, "bad input {}", 10);
  base::LogEnd();
  const std::string text = ReadFile(folder / "vantrel_install.log");
  std::vector<std::string> limited;
  for (const auto& line : Lines(text)) {
    const auto at = line.find("][TestBody]: ");
    // 13 is the length of "][TestBody]: ", so only the message is kept.
    if (at != std::string::npos) limited.push_back(line.substr(at + 13));
  }
  EXPECT_EQ(limited, (std::vector<std::string>{"bad input 0", "bad input 1", "8 similar line(s) held back",
                                               "bad input 10"}));
}

}  // namespace
