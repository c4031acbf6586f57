/*
 * Checks the digest helpers three ways: FileDigest over files written to a temporary directory,
 * Digest over the same bytes held in memory, and the incremental Hasher fed piece by piece. Every
 * known answer is compared for both the file and the string form. Failures are expected to give an
 * empty optional rather than throw. A stop callable built from Options is checked to abort a file
 * digest when either of its two events is set.
 */
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace {

TEST(FileDigest, MatchesTheStandardVectors) {
  veraz_test::TempDir dir;
  const std::string abc = dir / "abc";
  veraz_test::WriteFile(abc, "abc");
  // Longer than one 1024-byte block, so the blocks are chained correctly.
  const std::string big = dir / "big";
  veraz_test::WriteFile(big, std::string(1000000, 'a'));
  struct Case {
    std::string path;
    int32_t type;
    const char* expected;
  };
  const Case cases[] = {
      {abc, veraz::HASH_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {abc, veraz::HASH_CRC32, "352441c2"},
      {abc, veraz::HASH_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {abc, veraz::HASH_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {big, veraz::HASH_SHA1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {big, veraz::HASH_SHA256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {big, veraz::HASH_MD5, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const Case& c : cases) {
    // value_or puts in a text that no hex digest can equal, so a failed digest shows up as a
    // mismatch instead of throwing; streaming the type tells the cases apart in the failure
    // output.
    EXPECT_EQ(veraz::FileDigest(c.path, c.type).value_or("<failed>"), c.expected) << c.type;
    EXPECT_EQ(veraz::Digest(c.path == abc ? "abc" : std::string(1000000, 'a'), c.type).value_or("<failed>"),
              c.expected)
        << c.type;
  }
}

TEST(FileDigest, FailsOnUnknownTypeMissingFileAndStop) {
  veraz_test::TempDir dir;
  const std::string file = dir / "f";
  veraz_test::WriteFile(file, std::string(5000, 'x'));
  // A type number the helpers do not accept, whether positive or negative, must give no value for
  // files and strings alike.
  EXPECT_FALSE(veraz::FileDigest(file, 7).has_value());
  EXPECT_FALSE(veraz::FileDigest(file, -1).has_value());
  EXPECT_FALSE(veraz::Digest("x", 7).has_value());
  EXPECT_FALSE(veraz::FileDigest(dir / "missing", veraz::HASH_MD5).has_value());

  // The engine's stop: the user's event or the job's own.
  veraz::Options options;
  // Clearing the job's own event first makes the first call run with no stop requested, so each
  // later failure is caused only by the event set just before it.
  options.stop_event->reset();
  veraz::Event user_stop;
  options.user_stop_event = &user_stop;
  const auto stop = [&options] { return options.StopRequested(); };
  EXPECT_TRUE(veraz::FileDigest(file, veraz::HASH_MD5, stop).has_value());
  user_stop.set();
  EXPECT_FALSE(veraz::FileDigest(file, veraz::HASH_MD5, stop).has_value());
  user_stop.reset();
  options.stop_event->set();
  EXPECT_FALSE(veraz::FileDigest(file, veraz::HASH_CRC32, stop).has_value());
}

TEST(Digest, FedInPiecesEqualsWhole) {
  veraz::Hasher hasher(veraz::HASH_MD5);
  ASSERT_TRUE(hasher.valid());
  EXPECT_TRUE(hasher.Update("a"));
  EXPECT_TRUE(hasher.Update(""));
  EXPECT_TRUE(hasher.Update("bc"));
  EXPECT_EQ(hasher.Final().value_or("<failed>"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(hasher.Update("more")) << "a finished digest takes no more input";
}

}  // namespace
