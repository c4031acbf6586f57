// Static files and byte ranges, seen through libcurl against a started testbed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "curl_fetch.h"
#include "testbed_fixture.h"
#include "tests/support/files.h"

namespace {

using testbed_test::Fetch;
using testbed_test::FetchOptions;
using testbed_test::WriteFile;

class TestbedStaticFilesTest : public testbed_test::TestbedFixture {};

// Both GET and HEAD must carry Content-Length 100000 and Accept-Ranges: bytes; only the GET has a
// body.
TEST_F(TestbedStaticFilesTest, WholeFileWithLengthAndRangeSupport) {
  auto r = Fetch(bed_->Url("/files/a.bin"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, content_);
  EXPECT_EQ(r.header("content-length"), "100000");
  EXPECT_EQ(r.header("accept-ranges"), "bytes");

  auto head = Fetch(bed_->Url("/files/a.bin"), {.method = "HEAD"});
  ASSERT_EQ(head.code, CURLE_OK);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "100000");
  EXPECT_EQ(head.header("accept-ranges"), "bytes");
  EXPECT_TRUE(head.body.empty());
}

// One Range header and the answer it must get; first and length are checked only on 206.
struct RangeCase {
  const char* range;
  long status;
  size_t first;   // expected slice of the file
  size_t length;
  const char* content_range;
};

TEST_F(TestbedStaticFilesTest, RangesAreByteExact) {
  // Over the 100000-byte file, -5 means the last 5 bytes, 99995-99999, and a suffix longer than
  // the file is clamped to the whole file. An end past the file is clamped to 99999. A start at or
  // past 100000, or a suffix of 0, gives 416.
  const RangeCase cases[] = {
      {"bytes=0-0", 206, 0, 1, "bytes 0-0/100000"},
      {"bytes=10-19", 206, 10, 10, "bytes 10-19/100000"},
      {"bytes=99990-", 206, 99990, 10, "bytes 99990-99999/100000"},
      {"bytes=-5", 206, 99995, 5, "bytes 99995-99999/100000"},
      {"bytes=-200000", 206, 0, 100000, "bytes 0-99999/100000"},
      {"bytes=50000-999999", 206, 50000, 50000, "bytes 50000-99999/100000"},
      {"bytes=100000-", 416, 0, 0, "bytes */100000"},
      {"bytes=100000-100010", 416, 0, 0, "bytes */100000"},
      {"bytes=-0", 416, 0, 0, "bytes */100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = Fetch(bed_->Url("/files/a.bin"), {.headers = {std::string("Range: ") + c.range}});
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-range"), c.content_range);
    if (c.status == 206) {
      EXPECT_EQ(r.header("content-length"), std::to_string(c.length));
      EXPECT_TRUE(r.body == content_.substr(c.first, c.length));
    } else {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(TestbedStaticFilesTest, HeadWithRangeAdvertisesTheSlice) {
  // A HEAD with a range gets 206 and the slice's length, 100, without a body.
  auto r = Fetch(bed_->Url("/files/a.bin"), {.method = "HEAD", .headers = {"Range: bytes=100-199"}});
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("content-length"), "100");
  EXPECT_EQ(r.header("content-range"), "bytes 100-199/100000");
}

TEST_F(TestbedStaticFilesTest, EmptyFileHasLengthZeroAndNoSatisfiableRange) {
  // Opening and closing an ofstream creates an empty file.
  std::ofstream(root_ / "empty.bin").close();
  auto r = Fetch(bed_->Url("/empty.bin"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), "0");
  auto ranged = Fetch(bed_->Url("/empty.bin"), {.headers = {"Range: bytes=0-"}});
  // With zero bytes no range can start inside the file, so even bytes=0- gets 416.
  EXPECT_EQ(ranged.status, 416);
}

TEST_F(TestbedStaticFilesTest, MissingFilesFoldersAndEscapesAre404) {
  // secret.txt lies in dir_, outside root_. link-out leads to it, while link-in stays inside the
  // root.
  WriteFile(dir_ / "secret.txt", "outside");
  std::filesystem::create_symlink(dir_ / "secret.txt", root_ / "link-out");
  std::filesystem::create_symlink(root_ / "files" / "a.bin", root_ / "link-in");
  // Covers a missing file, a folder with and without a slash, a link leading out, and .. both
  // plain and percent-encoded, each fetched with path_as_is.
  for (const char* path : {"/nothing", "/files", "/files/", "/link-out", "/../secret.txt",
                           "/files/%2e%2e/%2e%2e/secret.txt", "/%2e%2e/secret.txt"}) {
    SCOPED_TRACE(path);
    auto r = Fetch(bed_->Url(path), {.path_as_is = true});
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 404);
    // Beyond the status, the body must never contain the outside file's text.
    EXPECT_EQ(r.body.find("outside"), std::string::npos);
  }
  // A link that stays inside the root is an ordinary file.
  EXPECT_EQ(Fetch(bed_->Url("/link-in")).body, content_);
}

TEST_F(TestbedStaticFilesTest, PutFileReplacesWhatIsServed) {
  // PutFile replaces what is served at once. The path may start with or without a slash, may
  // create folders, and may contain spaces.
  ASSERT_TRUE(bed_->PutFile("/files/a.bin", "short")) << bed_->last_error();
  EXPECT_EQ(Fetch(bed_->Url("/files/a.bin")).body, "short");
  ASSERT_TRUE(bed_->PutFile("new/dir/b b.txt", "hello")) << bed_->last_error();
  // The %20 in the URL maps to the space in the file name.
  EXPECT_EQ(Fetch(bed_->Url("/new/dir/b%20b.txt")).body, "hello");
  EXPECT_EQ(support::ReadFile(root_ / "new" / "dir" / "b b.txt"), "hello");
  // A path whose .. leaves the root is refused, and nothing is written outside.
  EXPECT_FALSE(bed_->PutFile("/../outside.txt", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside.txt"));
  ASSERT_TRUE(bed_->DeleteFile("/new/dir/b b.txt"));
  // After DeleteFile, the path answers 404.
  EXPECT_EQ(Fetch(bed_->Url("/new/dir/b%20b.txt")).status, 404);
}

}  // namespace
