// Values made valid UTF-8, and the INI files of the client.

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "report/ensure_utf8.h"
#include "report/ini_file.h"
#include "report/sdk_files.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_prefix.h"

namespace brevox {
namespace {

// Each case passes its own code page, so results never depend on the machine. Text that is already
// valid UTF-8 comes back as it is, even under 1252. Other text is read in the given code page, and
// each byte it cannot read becomes U+FFFD (EF BF BD), including a lead byte with nothing after it.
// A code page with no converter gives the fixed text "Invalid UTF-8 String".
TEST(EnsureUtf8Test, ValidTextStaysAndOtherTextIsReadInTheCodePage) {
  const struct {
    const char* name;
    std::string input;
    std::uint32_t code_page;
    std::string expected;
  } cases[] = {
      {"empty", "", 936, ""},
      {"ASCII", "plain text", 936, "plain text"},
      {"valid UTF-8 is never reinterpreted", "中文 café", 1252, "中文 café"},
      {"GBK Chinese", "\xd6\xd0\xce\xc4", 936, "中文"},
      {"Windows-1252", "caf\xe9", 1252, "café"},
      {"Big5", "\xa4\xa4\xa4\xe5", 950, "中文"},
      {"a byte the code page cannot read", "ab\xff", 936, "ab\xEF\xBF\xBD"},
      {"a lead byte cut off at the end", "ab\x81", 936, "ab\xEF\xBF\xBD"},
      {"no converter for the code page", "caf\xe9", 4242, "Invalid UTF-8 String"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to any failure inside the loop, because the failing line is
    // the same for every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnsureUtf8(c.input, c.code_page), c.expected);
  }
}

// Without a code page argument, EnsureUtf8 takes the ANSI code page from the machine description
// under the temporary prefix. Each call sees the description written just before it, so the two
// bytes D6 D0 read as Chinese under 936 and as "ÖÐ" under 1252.
TEST(EnsureUtf8Test, TheSystemCodePageComesFromTheMachine) {
  support::TempPrefix prefix;
  EXPECT_EQ(EnsureUtf8("\xd6\xd0\xce\xc4"), "中文");  // simplified Chinese unless described
  prefix.WriteMachine(R"({"windows": {"ansi_code_page": 950}})");
  EXPECT_EQ(EnsureUtf8("\xa4\xa4\xa4\xe5"), "中文");
  prefix.WriteMachine(R"({"windows": {"ansi_code_page": 1252}})");
  EXPECT_EQ(EnsureUtf8("\xd6\xd0"), "ÖÐ");
}

// The valid cases reach the largest four-byte code point. The invalid ones cover overlong forms, a
// UTF-16 surrogate, a code point past U+10FFFF, a sequence cut short and a continuation byte with
// no lead.
TEST(EnsureUtf8Test, MalformedUtf8IsRecognised) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"four-byte emoji", "\xF0\x9F\x98\x80", true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated", "\xE4\xB8", false},
      {"lone continuation", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsValidUtf8(c.text), c.valid);
  }
}

// Each test gets its own temporary folder, and file_ sits one folder below it, in "sub".
class IniFileTest : public ::testing::Test {
 protected:
  support::TempFolder folder_{"ini"};
  std::filesystem::path file_ = folder_ / "sub" / "a.ini";
};

// Section and key names match without case, and values lose their surrounding blanks, so "Key =
// one " reads "one". A missing key or file gives nullopt. Writing rewrites the whole file with
// CRLF line ends: a changed key takes the written name's case, and a new key goes after the last
// key of its section, before the blank line. A new section goes at the end, and the comment line
// and blank line are kept.
TEST_F(IniFileTest, NamesCompareWithoutCaseAndOtherLinesStay) {
  support::WriteFile(file_, "; note\n[Alpha]\nKey = one \n\n[beta]\nx=1\n");
  EXPECT_EQ(ReadProfileString(file_, "ALPHA", "key"), "one");
  EXPECT_EQ(ReadProfileString(file_, "beta", "missing"), std::nullopt);
  EXPECT_EQ(ReadProfileString(folder_ / "none.ini", "a", "b"), std::nullopt);

  ASSERT_TRUE(WriteProfileString(file_, "alpha", "KEY", "two"));
  ASSERT_TRUE(WriteProfileString(file_, "Alpha", "added", "3"));
  ASSERT_TRUE(WriteProfileString(file_, "gamma", "k", "v"));
  EXPECT_EQ(support::ReadFile(file_),
            "; note\r\n[Alpha]\r\nKEY=two\r\nadded=3\r\n\r\n[beta]\r\nx=1\r\n[gamma]\r\nk=v\r\n");
}

// A sign and leading digits are read up to the first other character, so "12abc" gives 12. A value
// with no leading digit, an empty value or a missing key gives 0.
TEST_F(IniFileTest, NumbersReadLikeTheProfileFunctions) {
  support::WriteFile(file_, "[s]\na=12abc\nb=-7\nc=x1\nd=\n");
  EXPECT_EQ(ReadProfileInt(file_, "s", "a"), 12);
  EXPECT_EQ(ReadProfileInt(file_, "s", "b"), -7);
  EXPECT_EQ(ReadProfileInt(file_, "s", "c"), 0);
  EXPECT_EQ(ReadProfileInt(file_, "s", "d"), 0);
  EXPECT_EQ(ReadProfileInt(file_, "s", "absent"), 0);
}

// Each program name has its own section with key LOGID, found without case. The first call finds
// none and returns "1", and each later call adds one and writes the result back. A stored "-5x"
// also makes the counter start again at 1.
TEST_F(IniFileTest, CounterStartsAtOneAndIgnoresJunk) {
  IniCache cache;
  EXPECT_EQ(NextLogCounter(cache, file_, "a.exe"), "1");
  EXPECT_EQ(NextLogCounter(cache, file_, "a.exe"), "2");
  EXPECT_EQ(NextLogCounter(cache, file_, "b.exe"), "1");
  EXPECT_EQ(ReadProfileString(file_, "A.EXE", "LOGID"), "2");

  support::WriteFile(folder_ / "junk.ini", "[c.exe]\nlogid=-5x\n");
  IniCache fresh;
  EXPECT_EQ(NextLogCounter(fresh, folder_ / "junk.ini", "c.exe"), "1");
}

// Program names are file names, which may hold brackets, blanks at the ends or even line
// breaks: the counter must find its own section again, in this run and the next.
TEST_F(IniFileTest, EveryProgramNameFindsItsSectionAgain) {
  const char* names[] = {"a]b.exe", "[x].exe", "]", "a]]", " lead.exe", "trail.exe ", "two\nlines\r.exe", "plain.exe"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::filesystem::remove(file_);
    // There are three runs, each with a fresh cache, so the counter must carry on from the file:
    // 1,2 then 3,4 then 5,6.
    for (int run = 0; run < 3; ++run) {
      IniCache cache;  // each run reads the file afresh
      EXPECT_EQ(NextLogCounter(cache, file_, name), std::to_string(2 * run + 1));
      EXPECT_EQ(NextLogCounter(cache, file_, name), std::to_string(2 * run + 2));
    }
    // Afterwards the file must hold exactly one section line and one key line. No name, not even
    // one with a line break, may spill into extra lines or a second section.
    const auto lines = support::ReadLines(file_);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("["); }), 1)
        << support::ReadFile(file_);
    EXPECT_EQ(lines.size(), 2u) << support::ReadFile(file_);
  }
}

// With duplicate sections, the first one is read and updated (4 becomes 5), and the second copy
// keeps logid=1 untouched.
TEST_F(IniFileTest, SectionsCutAtTheirFirstBracketByEarlierRunsStillRead) {
  // What earlier runs wrote for "a]b.exe": a copy of the section per event.
  support::WriteFile(file_, "[a]b.exe]\r\nlogid=4\r\n[a]b.exe]\r\nlogid=1\r\n[other.exe]\r\nlogid=9\r\n");
  IniCache cache;
  EXPECT_EQ(NextLogCounter(cache, file_, "a]b.exe"), "5");
  EXPECT_EQ(NextLogCounter(cache, file_, "other.exe"), "10");
  EXPECT_EQ(support::ReadFile(file_),
            "[a]b.exe]\r\nlogid=5\r\n[a]b.exe]\r\nlogid=1\r\n[other.exe]\r\nlogid=10\r\n");
}

// A plain key names the counter file "<key>.ini" in BrevoxConfig, and that folder is created; the
// sequence-time file lives in BxConfig. An empty key, "..", either path separator or a blank gets
// no paths.
TEST(SdkFilesTest, OnlyPlainKeysNameFiles) {
  support::TempPrefix prefix;
  const auto paths = ResolveSdkFilePaths("ABCDEF0123456789");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->counter.filename(), "ABCDEF0123456789.ini");
  EXPECT_EQ(paths->counter.parent_path().filename(), "BrevoxConfig");
  EXPECT_EQ(paths->seq_time.parent_path().filename(), "BxConfig");
  EXPECT_TRUE(std::filesystem::is_directory(paths->counter.parent_path()));
  for (const char* key : {"", "..", "a\\..\\b", "a/b", "key with blank"}) EXPECT_FALSE(ResolveSdkFilePaths(key)) << key;
}

}  // namespace
}  // namespace brevox
