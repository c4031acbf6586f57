// The extraction attempts of one component around the removal of its old folder: what
// cannot be removed is never extracted over, and what a link there points to stays whole.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "impl/component_extraction.h"
#include "tests/support/files.h"
#include "tests/support/locked_folder.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ComponentExtraction, AFolderThatCannotBeRemovedFailsEveryAttemptAndItsTargetStaysWhole) {
  support::TempFolder scratch("component-extraction");
  const fs::path outside = scratch.path() / "outside";
  const fs::path parent = scratch.path() / "Component";
  ASSERT_TRUE(support::WriteFile(outside / "keep.txt", "keep"));
  fs::create_directories(parent);
  fs::create_directory_symlink(outside, parent / "Engine");
  support::LockedFolder locked(parent);
  if (!locked.locked()) GTEST_SKIP() << "the folder cannot be locked on this file system";

  const impl::ExtractionPaths paths{parent / "Engine", scratch.path() / "Engine.7z", scratch.path() / "7za.dll"};
  const auto attempts = impl::ExtractWithRetry(paths, 3);
  ASSERT_EQ(attempts.size(), 3u);
  for (const auto& attempt : attempts) {
    EXPECT_EQ(attempt.code, VANTREL_ARCHIVE_WRITE_FAILED) << attempt.message;
    EXPECT_NE(attempt.message.find("cannot remove " + (parent / "Engine").string()), std::string::npos)
        << attempt.message;
  }
  EXPECT_EQ(support::ReadFile(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(parent / "Engine")));
}

}  // namespace
