// The tree removal: everything under a real folder goes, a link goes as a link, and what a
// link points to is never touched, also when the link itself cannot be removed.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/remove_tree.h"
#include "tests/support/files.h"
#include "tests/support/locked_folder.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Files of a folder outside the tree, which no removal may touch.
std::vector<std::string> Files(const fs::path& folder) {
  // Errors are swallowed through ec, so a missing folder gives an empty list instead of a throw.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  // Iteration order is unspecified, so the list is sorted before it is compared with
  // outside_files_.
  std::sort(names.begin(), names.end());
  return names;
}

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::WriteFile(outside_.path() / "keep.txt", "keep"));
    ASSERT_TRUE(support::WriteFile(outside_.path() / "sub" / "deeper.txt", "keep"));
    fs::create_directories(parent_);
  }

  support::TempFolder scratch_{"remove-tree"};
  support::TempFolder outside_{"remove-tree-outside"};
  const fs::path parent_ = scratch_.path() / "parent";
  // The tree is not created in SetUp; each case builds whatever it needs at this path, and
  // "nothing there" checks removal of an absent path.
  const fs::path tree_ = parent_ / "tree";
  const std::vector<std::string> outside_files_{"keep.txt", "sub", "sub/deeper.txt"};
};

TEST_F(RemoveTree, WhatGoesAndWhatStays) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tree, const fs::path& outside)> make;
  };
  const std::vector<Case> cases{
      {"nothing there", [](const fs::path&, const fs::path&) {}},
      {"a file", [](const fs::path& tree, const fs::path&) { support::WriteFile(tree, "x"); }},
      {"a folder with files and folders",
       [](const fs::path& tree, const fs::path&) {
         support::WriteFile(tree / "a.txt", "a");
         support::WriteFile(tree / "b" / "c" / "d.txt", "d");
       }},
      {"a link to a folder", [](const fs::path& tree, const fs::path& outside) { fs::create_directory_symlink(outside, tree); }},
      {"a link to nothing",
       [](const fs::path& tree, const fs::path& outside) { fs::create_symlink(outside / "missing", tree); }},
      {"a folder holding links out",
       [](const fs::path& tree, const fs::path& outside) {
         support::WriteFile(tree / "a.txt", "a");
         fs::create_directory_symlink(outside, tree / "out");
         fs::create_directories(tree / "b");
         fs::create_symlink(outside / "keep.txt", tree / "b" / "file-out");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases reuse the same path, so each one relies on the previous removal having left
    // nothing behind.
    c.make(tree_, outside_.path());
    EXPECT_TRUE(base::RemoveTreeWithRetry(tree_));
    std::error_code ec;
    // symlink_status is used so that a dangling link still counts as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_, ec)));
    // The outside folder must keep exactly its three entries, even when the links pointed into it.
    EXPECT_EQ(Files(outside_.path()), outside_files_);
  }
}

TEST_F(RemoveTree, ALinkThatCannotBeRemovedFailsAndLeavesItsTargetWhole) {
  fs::create_directory_symlink(outside_.path(), tree_);
  // Locking the parent makes the removal of its entry fail. Some file systems cannot do this, and
  // the test is skipped there.
  support::LockedFolder locked(parent_);
  if (!locked.locked()) GTEST_SKIP() << "the folder cannot be locked on this file system";
  EXPECT_FALSE(base::RemoveTreeWithRetry(tree_));
  // After the failure the link must still be a link, not a copy or an emptied target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tree_)));
  EXPECT_EQ(Files(outside_.path()), outside_files_);
}

}  // namespace
