/*
 * Checks veraz's target path rules. It checks which file names are refused and how accepted paths
 * are made absolute with their dot segments resolved. It also checks that the temp and index
 * companion paths are formed by appending a suffix to the target.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "veraz/target_path.h"

namespace {

TEST(TargetPath, RefusesFileNamesThatCannotExistOnTheTargetSystems) {
  const char* refused[] = {
      "",      "/tmp/dir/",   "/tmp/a?b",  "/tmp/a:b", "/tmp/a*b", "/tmp/a<b",   "/tmp/a>b",
      "/tmp/a|b", "/tmp/a\"b", "/tmp/a\\b", "/tmp/.",   "/tmp/..",  "relative/", "C:\\x\\",
  };
  // Each path is streamed into the failure message, so a failing entry names itself in the output.
  for (const char* path : refused) EXPECT_FALSE(veraz::ValidateTargetPath(path).has_value()) << path;
}

TEST(TargetPath, AcceptedPathsBecomeAbsoluteAndNormal) {
  EXPECT_EQ(veraz::ValidateTargetPath("/tmp/dl/file.7z"), "/tmp/dl/file.7z");
  EXPECT_EQ(veraz::ValidateTargetPath("/tmp/dl/../dl2/./file.7z"), "/tmp/dl2/file.7z");
  const auto relative = veraz::ValidateTargetPath("sub/file.bin");
  ASSERT_TRUE(relative.has_value());
  // A relative path is resolved against the test process's current directory, not a fixed root.
  EXPECT_EQ(*relative, (std::filesystem::current_path() / "sub/file.bin").string());
  EXPECT_EQ(veraz::ValidateTargetPath("/tmp/名前 with blanks.bin"), "/tmp/名前 with blanks.bin");
}

TEST(TargetPath, CompanionFilesSitBesideTheTarget) {
  EXPECT_EQ(veraz::TempFilePathFor("/d/f.7z"), "/d/f.7z.veraz");
  EXPECT_EQ(veraz::IndexFilePathFor("/d/f.7z"), "/d/f.7z.efdindex");
  // An empty target gives an empty index path rather than a bare suffix.
  EXPECT_EQ(veraz::IndexFilePathFor(""), "");
}

}  // namespace
