/*
 * Tests ParseHeaderLine, which folds response header lines one at a time into a FileInfo. Cases
 * cover size, digest, range support, case-insensitive names and values, a redirect whose headers
 * must not carry over, and lengths that do not parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veraz/file_info.h"

namespace {

// info is the only state carried from one line to the next, as it would be while a response
// arrives.
veraz::FileInfo Parse(const std::vector<std::string>& lines) {
  veraz::FileInfo info;
  for (const auto& line : lines) veraz::ParseHeaderLine(line, info);
  return info;
}

TEST(FileInfoHeaders, ReadsSizeDigestAndRangeSupport) {
  const auto info = Parse({"HTTP/1.1 200 OK\r\n", "Content-Length: 12345\r\n", "CONTENT-MD5: AbCd==\r\n",
                           "Accept-Ranges: bytes\r\n", "X-Other: 1\r\n", "garbage-without-separator\r\n", "\r\n"});
  EXPECT_EQ(info.file_size, 12345);
  EXPECT_EQ(info.content_md5, "AbCd==");
  EXPECT_TRUE(info.accept_ranges);
}

TEST(FileInfoHeaders, AcceptRangesNoneInAnyCaseTurnsRangesOff) {
  for (const char* value : {"none", "None", "NONE"}) {
    EXPECT_FALSE(Parse({"HTTP/1.1 200 OK\r\n", std::string("accept-ranges: ") + value + "\r\n"}).accept_ranges) << value;
  }
}

TEST(FileInfoHeaders, TheFinalAnswerAloneCounts) {
  // The redirect answer carries its own length and digest; the final answer has none.
  const auto info = Parse({"HTTP/1.1 302 Found\r\n", "Content-Length: 99\r\n", "Content-MD5: old\r\n",
                           "Accept-Ranges: none\r\n", "Location: /b\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                           "Transfer-Encoding: chunked\r\n", "\r\n"});
  // -1 means unknown size, as for the chunked final answer.
  EXPECT_EQ(info.file_size, -1);
  EXPECT_EQ(info.content_md5, "");
  // The final answer has no Accept-Ranges yet this reads true, so the redirect's "none" was
  // dropped.
  EXPECT_TRUE(info.accept_ranges);
}

TEST(FileInfoHeaders, UnreadableLengthsMeanUnknownSize) {
  // The last value overflows int64_t and is also read as unknown, not wrapped.
  for (const char* value : {"abc", "-5", "12x", "", "99999999999999999999999"}) {
    EXPECT_EQ(Parse({"HTTP/1.1 200 OK\r\n", std::string("Content-Length: ") + value + "\r\n"}).file_size, -1) << value;
  }
}

}  // namespace
