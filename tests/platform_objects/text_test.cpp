/*
 * Checks that the text helpers act only on ASCII: case changes and case-insensitive comparisons
 * touch just the letters A to Z and leave every other byte, including multi-byte UTF-8, as it is,
 * while trimming removes ASCII white space from both ends.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
  // UTF-8 bytes (here of "Ä" and "中") are left as they are.
  EXPECT_EQ(platform::AsciiLower("NTFS-\xC3\x84-\xE4\xB8\xAD-Z9"), "ntfs-\xC3\x84-\xE4\xB8\xAD-z9");
  EXPECT_EQ(platform::AsciiUpper("setup.exe \xC3\xA4"), "SETUP.EXE \xC3\xA4");
  EXPECT_TRUE(platform::EqualsNoCase("ABCdef01", "abcDEF01"));
  // A length difference alone makes the strings unequal, even when one is a prefix of the other.
  EXPECT_FALSE(platform::EqualsNoCase("abc", "abcd"));
  EXPECT_FALSE(platform::EqualsNoCase("abc0", "abc1"));
  // The two sequences differ only in their second byte, and no folding applies there.
  EXPECT_FALSE(platform::EqualsNoCase("\xC3\x84", "\xC3\xA4")) << "no folding outside ASCII";
  EXPECT_TRUE(platform::StartsWithNoCase("Content-Range: bytes", "content-range:"));
  EXPECT_FALSE(platform::StartsWithNoCase("Content", "Content-Range"));
}

TEST(Text, TrimsAsciiWhiteSpaceAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  http://host/a b \t\r\n", "http://host/a b"}, {"\f\vx\v\f", "x"}, {" \t\r\n", ""}, {"", ""}, {"x", "x"},
  };
  // Streaming the input names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(platform::TrimAscii(c.in), c.out) << c.in;
}

}  // namespace
