/*
 * Exercises PrefixDigest, which hashes a TargetFile from offset 0 as it fills. Advance(n, stop)
 * extends the hashed prefix towards n. Rewind(offset) marks bytes from offset on as replaced, so
 * they are read again as they now are. Finish(size, stop) hashes the rest and yields the digest,
 * which is compared with veraz::Digest of the same bytes in memory. ParseContentRange is also
 * tested on Content-Range header values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_fixture.h"
#include "veraz/content_range.h"
#include "veraz/digest.h"
#include "veraz/prefix_digest.h"
#include "veraz/target_file.h"

namespace veraz_test {
namespace {

class PrefixDigestTest : public ::testing::Test {
 public:
  // Starts from a zero-length file, so every byte the digest reads was put there by Write, which
  // asserts that the whole buffer was written.
  void SetUp() override {
    path_ = dir_ / "f.veraz";
    ASSERT_TRUE(veraz::CreateFixedSizeFile(path_, 0));
    file_ = std::make_shared<veraz::TargetFile>(path_);
    ASSERT_TRUE(file_->open());
  }
  void Write(int64_t offset, const std::string& bytes) {
    ASSERT_EQ(file_->write(offset, bytes.data(), static_cast<int64_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
  }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<veraz::TargetFile> file_;
};

// The first Advance covers exactly the 1000000 bytes written so far. The second covers bytes
// written after it, and Finish hashes the remaining 1500000.
TEST_F(PrefixDigestTest, HashesThePrefixInStepsAndTheTailAtTheEnd) {
  const std::string content = RandomBytes(3000000, 1);
  veraz::PrefixDigest digest(veraz::HASH_MD5, file_);
  Write(0, content.substr(0, 1000000));
  EXPECT_TRUE(digest.Advance(1000000, {}));
  Write(1000000, content.substr(1000000));
  EXPECT_TRUE(digest.Advance(1500000, {}));
  EXPECT_EQ(digest.Finish(3000000, {}), veraz::Digest(content, veraz::HASH_MD5));
}

// After 1500000 bytes are hashed, Rewind(1000000) drops everything hashed past that offset. The
// ten changed bytes at 1000000 then enter the digest in place of the old ones.
TEST_F(PrefixDigestTest, BytesWrittenAgainAfterARewindCountAsTheyAreNow) {
  std::string content = RandomBytes(2000000, 2);
  veraz::PrefixDigest digest(veraz::HASH_SHA256, file_);
  Write(0, content);
  EXPECT_TRUE(digest.Advance(1500000, {}));
  // A slice from 1000000 drops its bytes and receives other ones.
  digest.Rewind(1000000);
  content.replace(1000000, 10, "0123456789");
  Write(1000000, content.substr(1000000));
  EXPECT_EQ(digest.Finish(2000000, {}), veraz::Digest(content, veraz::HASH_SHA256));
}

// Only 500000 bytes are hashed when the rewind lands at 2000000. Advancing across that point
// returns false, and Finish still yields the digest of the current content, including the "abcd"
// at 2500000.
TEST_F(PrefixDigestTest, ARewindAheadOfTheHashedBytesIsHonouredWhenTheyAreRead) {
  std::string content = RandomBytes(3000000, 3);
  veraz::PrefixDigest digest(veraz::HASH_MD5, file_);
  Write(0, content);
  EXPECT_TRUE(digest.Advance(500000, {}));
  // Dropped beyond what was hashed, rewritten meanwhile: read while being rewritten, the
  // bytes there are not trusted; the next look reads them as they are.
  digest.Rewind(2000000);
  content.replace(2500000, 4, "abcd");
  Write(2500000, "abcd");
  EXPECT_FALSE(digest.Advance(3000000, {})) << "the caller looks again with a fresh prefix";
  EXPECT_EQ(digest.Finish(3000000, {}), veraz::Digest(content, veraz::HASH_MD5));
}

// Finish fails in three cases: when the stop callback returns true, when the file holds fewer
// bytes than asked (100000 written, 100001 requested), and for hash type 7.
TEST_F(PrefixDigestTest, AStopOrAShortFileFailsTheDigest) {
  Write(0, RandomBytes(100000, 4));
  veraz::PrefixDigest stopped(veraz::HASH_MD5, file_);
  EXPECT_FALSE(stopped.Finish(100000, [] { return true; }));
  veraz::PrefixDigest short_file(veraz::HASH_MD5, file_);
  EXPECT_FALSE(short_file.Finish(100001, {}));
  veraz::PrefixDigest unknown_type(7, file_);
  EXPECT_FALSE(unknown_type.Finish(100000, {}));
}

TEST(ContentRange, ReadsOneByteRange) {
  struct Case {
    const char* text;
    bool valid;
    int64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"Bytes  10-19/*", true, 10, 19, -1},
      {" bytes 5-5/6 ", true, 5, 5, 6},
      {"bytes 10-9/100", false, 0, 0, 0},
      {"bytes 0-100/100", false, 0, 0, 0},
      {"bytes */100", false, 0, 0, 0},
      {"bytes 0-99/100, 200-299/300", false, 0, 0, 0},
      {"items 0-99/100", false, 0, 0, 0},
      {"bytes -1-99/100", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const veraz::RangeAnswer r = veraz::ParseContentRange(c.text);
    EXPECT_EQ(r.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(r.first, c.first) << c.text;
      EXPECT_EQ(r.last, c.last) << c.text;
      EXPECT_EQ(r.total, c.total) << c.text;
    }
  }
}

}  // namespace
}  // namespace veraz_test
