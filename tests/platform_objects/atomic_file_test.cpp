/*
 * Tests the atomic file writer, which writes into a temporary file beside the target and makes the
 * content appear at the target only when it commits, through a rename. Dropping an uncommitted
 * writer removes its temporary file. A failed step records an error text and an errno, and the
 * writer then refuses further writes. WriteFileAtomically does the whole job in one call and
 * returns an errno-style code, 0 on success. RemoveLeftoverTemporaries removes the temporaries a
 * killed writer left behind, and only names that follow the target's own temporary pattern.
 */
#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Counts every entry, hidden ones included, so a leftover dot-named temporary shows up as one
// extra entry.
std::size_t EntriesIn(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(AtomicFile, ReplacesWholeOrNotAtAll) {
  support::TempFolder folder("vantrel-atomic");
  const fs::path target = folder.path() / "state.json";
  ASSERT_TRUE(support::WriteFile(target, "old"));
  {
    platform::AtomicFileWriter writer(target);
    ASSERT_TRUE(writer.ok()) << writer.error();
    EXPECT_TRUE(writer.Write("half of the new"));
    // Write has already put bytes on disk, but only in the temporary file, so the target still
    // reads "old".
    EXPECT_EQ(support::ReadFile(target), "old") << "nothing shows before the commit";
  }  // dropped uncommitted
  EXPECT_EQ(support::ReadFile(target), "old");
  // One entry means only the target is left; the dropped writer's temporary was removed along with
  // it.
  EXPECT_EQ(EntriesIn(folder.path()), 1u) << "the temporary file is gone";

  EXPECT_EQ(platform::WriteFileAtomically(target, "new"), 0);
  EXPECT_EQ(support::ReadFile(target), "new");
  EXPECT_EQ(EntriesIn(folder.path()), 1u);
}

TEST(AtomicFile, AppliesTheModeWhateverTheUmask) {
  support::TempFolder folder("vantrel-atomic");
  // A umask of 077 would strip the group and other bits from an ordinary create, so getting 0755
  // shows the mode is applied whatever the umask; the old mask is put back right after.
  const mode_t old_mask = ::umask(077);
  EXPECT_EQ(platform::WriteFileAtomically(folder.path() / "tool", "#!/bin/sh\n", nullptr, 0755), 0);
  ::umask(old_mask);
  EXPECT_EQ(fs::status(folder.path() / "tool").permissions() & fs::perms::all, fs::perms(0755));
}

TEST(AtomicFile, FailureSaysWhyAndLeavesNothing) {
  support::TempFolder folder("vantrel-atomic");
  std::string error;
  // The parent folder does not exist, so the step that fails is creating the temporary beside the
  // target, and ENOENT is passed back as the result.
  EXPECT_EQ(platform::WriteFileAtomically(folder.path() / "missing" / "file", "x", &error), ENOENT);
  EXPECT_NE(error.find("cannot create a temporary file beside"), std::string::npos) << error;

  // A target that is a folder cannot be replaced by a file: the rename fails at commit.
  fs::create_directory(folder.path() / "taken");
  platform::AtomicFileWriter writer(folder.path() / "taken");
  EXPECT_TRUE(writer.Write("x"));
  EXPECT_FALSE(writer.Commit());
  EXPECT_NE(writer.error().find("cannot replace"), std::string::npos) << writer.error();
  EXPECT_NE(writer.error_number(), 0);
  EXPECT_FALSE(writer.Write("more")) << "a failed writer takes nothing more";
  // The failed commit also removed the writer's temporary file, leaving only the "taken" folder.
  EXPECT_EQ(EntriesIn(folder.path()), 1u) << "only the folder is left";
}

TEST(AtomicFile, TheLeftoverSweepTakesOnlyTheTargetsTemporaryFiles) {
  support::TempFolder folder("vantrel-atomic");
  support::TempFolder elsewhere("vantrel-atomic-elsewhere");
  const fs::path target = folder.path() / "state.json";
  const fs::path linked = elsewhere.path() / "keep.txt";
  ASSERT_TRUE(support::WriteFile(linked, "keep"));
  // The sweep takes names made of a dot, the target's file name, ".tmp-" and exactly eight hex
  // digits.
  const std::vector<std::string> ours = {".state.json.tmp-0123abcd", ".state.json.tmp-ffffffff"};
  // Each of these differs in one way: another target, seven or nine digits, a non-hex character,
  // no leading dot, or a suffix after the digits, and all of them must survive the sweep.
  const std::vector<std::string> others = {"state.json",
                                           ".other.json.tmp-0123abcd",
                                           ".state.json.tmp-0123abc",
                                           ".state.json.tmp-0123abcde",
                                           ".state.json.tmp-notahex!",
                                           "state.json.tmp-0123abcd",
                                           ".state.json.tmp-0123abcd.bak"};
  for (const auto& name : ours) ASSERT_TRUE(support::WriteFile(folder.path() / name, "half"));
  for (const auto& name : others) ASSERT_TRUE(support::WriteFile(folder.path() / name, "other"));
  // A link of our name goes as a link; a folder of our name is nobody's temporary file.
  const std::string link = ".state.json.tmp-deadbeef";
  // A symlink with our pattern is removed as a link; the file it points to in the other folder
  // must keep its content.
  fs::create_symlink(linked, folder.path() / link);
  const std::string sub = ".state.json.tmp-00000000";
  ASSERT_TRUE(support::WriteFile(folder.path() / sub / "inside", "other"));

  // And what a writer killed before its commit really leaves.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::AtomicFileWriter writer(target);
    ::_exit(writer.Write("half") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  // The three extra entries are the symlink, the folder with our pattern, and the killed writer's
  // temporary file.
  ASSERT_EQ(EntriesIn(folder.path()), ours.size() + others.size() + 3) << "the killed writer's file";

  platform::RemoveLeftoverTemporaries(target);

  // Both of ours, the link and the killed writer's file are gone; the other names and the folder
  // remain.
  EXPECT_EQ(EntriesIn(folder.path()), others.size() + 1);
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(folder.path() / name)) << name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / link)));
  EXPECT_EQ(support::ReadFile(linked), "keep");
  for (const auto& name : others) EXPECT_EQ(support::ReadFile(folder.path() / name), "other") << name;
  EXPECT_EQ(support::ReadFile(folder.path() / sub / "inside"), "other");
}

}  // namespace
