// Archives built to write outside their folder. Each must fail as a whole, write nothing
// outside, and leave no link inside that leads outside.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"

namespace {

namespace fs = std::filesystem;
using archive_kit::ArchiveExtractor;
using archive_kit::Bit7zLibrary;
using namespace archive_test;

// One parameter case of the refusal suite. `label` names the case in test output, through both
// `PrintTo` and the name generator at the end of the suite. `entries` is a function rather than a
// list because the absolute-path cases need the real scratch path, which exists only once the test
// runs. `code` is the result code the extractor must return.
struct Attack {
  const char* label;
  // Entries, given the absolute path of the folder outside the target.
  std::function<std::vector<RawEntry>(const std::string& outside)> entries;
  int code;
  friend void PrintTo(const Attack& a, std::ostream* os) { *os << a.label; }
};

// Builds a regular-file entry with mode 0644. The content goes in the fourth field of `RawEntry`,
// and the fifth (link target) stays empty.
RawEntry File(std::string name, std::string data = "payload") {
  return {std::move(name), S_IFREG, 0644, std::move(data), {}};
}
// Builds a symbolic-link entry with mode 0777 and no content. `target` is stored as the link text
// exactly as given, so it may be relative or absolute.
RawEntry Link(std::string name, std::string target) {
  return {std::move(name), S_IFLNK, 0777, {}, std::move(target)};
}

// Every link in the tree must resolve inside root, and nothing else is there to check.
void ExpectNoLinkLeaves(const fs::path& root) {
  // `root` must exist, because `fs::canonical` throws for a missing path. Resolving it fully lets
  // it compare equal to link targets that `weakly_canonical` resolves through any links above the
  // scratch folder.
  const fs::path real_root = fs::canonical(root);
  std::error_code ec;
  // The `error_code` form ends the walk quietly on an error instead of throwing. The iterator does
  // not descend through directory links by default, so a link loop cannot make the walk endless.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    // `weakly_canonical` follows the link chain as far as it exists, so a dangling link still
    // yields a path to judge.
    fs::path resolved = fs::weakly_canonical(it->path());
    auto relative = resolved.lexically_relative(real_root);
    // `lexically_relative` returns empty when the two paths cannot be related, and a leading ".."
    // means the link points above root. A link to root itself gives ".", which passes; the "self"
    // link in `LinksInside` relies on that.
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..")
        << it->path() << " leads to " << resolved;
  }
}

class Refusal : public ::testing::TestWithParam<Attack> {};

// Each case plants outside/keep.txt as a marker, builds the hostile archive beside it, extracts
// into a target that does not exist yet, and then checks four things: the result code, a non-empty
// message, the marker folder unchanged, and no escaping link left in the target.
TEST_P(Refusal, FailsAndWritesNothingOutside) {
  ScratchFolder scratch;
  Bit7zLibrary library(ModulePath());
  const fs::path outside = scratch / "outside";
  const fs::path target = scratch / "target";
  WriteFile(outside / "keep.txt", "untouched");
  // `WriteRaw7z` reports success as `std::nullopt`, so any other value stops the case before
  // extraction.
  ASSERT_EQ(WriteRaw7z(scratch / "evil.7z", GetParam().entries(outside.string())), std::nullopt);

  auto result = ArchiveExtractor(library).Extract((scratch / "evil.7z").string(), target.string());
  EXPECT_EQ(result.code, GetParam().code) << result.message;
  EXPECT_FALSE(result.message.empty());

  EXPECT_EQ(ListTree(outside), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "untouched");
  // `ListTree` counts folders as well as files. For example, if the target ends up holding only
  // fine.txt, the scratch tree lists evil.7z, outside, outside/keep.txt, target and
  // target/fine.txt, which is 1 + 4 = 5.
  EXPECT_EQ(ListTree(scratch.path()).size(), ListTree(target).size() + 4)
      << "only evil.7z, outside, outside/keep.txt and target may exist beside the tree";
  ExpectNoLinkLeaves(target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        Attack{"absolute_path",
               [](const std::string& out) {
                 // A harmless entry comes before the absolute one, so refusal must not depend on
                 // the bad entry being first.
                 return std::vector<RawEntry>{File("fine.txt"), File(out + "/abs.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"dot_dot",
               [](const std::string&) {
                 // From the target, ".." is the scratch folder, so this name lands inside outside.
                 return std::vector<RawEntry>{File("../outside/dotdot.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"dot_dot_inside_the_name",
               [](const std::string&) {
                 // "sub/.." cancels out and the second ".." then climbs out, so checking only the
                 // leading part of the name is not enough.
                 return std::vector<RawEntry>{File("sub/../../outside/x.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"dot_dot_with_backslashes",
               [](const std::string&) {
                 // On POSIX a backslash is an ordinary name character, yet this name is still
                 // expected to be refused.
                 return std::vector<RawEntry>{File("..\\outside\\x.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"absolute_link_then_file_through_it",
               [](const std::string& out) {
                 // The link itself points straight at the outside folder, and the file then tries
                 // to be written through it.
                 return std::vector<RawEntry>{Link("evil", out), File("evil/through.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"relative_link_then_file_through_it",
               [](const std::string&) {
                 // From target/dir, "../.." is the scratch folder, so "dir/evil" resolves to
                 // scratch/outside.
                 return std::vector<RawEntry>{Link("dir/evil", "../../outside"),
                                              File("dir/evil/through.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"link_climbing_through_another_link",
               [](const std::string&) {
                 // "here/.." reads as the folder itself, but "here" is the folder.
                 return std::vector<RawEntry>{Link("here", "."), Link("s", "here/../outside"),
                                              File("s/x.txt")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"link_made_harmful_by_a_later_link",
               [](const std::string&) {
                 // "s" is judged before "here" exists; only the final tree shows the escape.
                 return std::vector<RawEntry>{Link("s", "here/../outside"), Link("here", ".")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"link_loop",
               [](const std::string&) {
                 // "a" and "b" point at each other, so "c" can never resolve. It must still be
                 // refused rather than cause some other failure.
                 return std::vector<RawEntry>{Link("a", "b"), Link("b", "a"), Link("c", "a/x")};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY},
        Attack{"fifo",
               [](const std::string&) {
                 // A FIFO entry, with no content and no link target, is refused by type alone.
                 return std::vector<RawEntry>{{"pipe", S_IFIFO, 0644, {}, {}}};
               },
               VANTREL_ARCHIVE_UNSAFE_ENTRY}),
    [](const auto& info) { return std::string(info.param.label); });

// Links whose targets stay inside the target folder must be extracted as links. Here bin/foo goes
// through two links, lib/libfoo.so and then libfoo.so.1, and "self" points at the target folder
// itself.
TEST(LinksInside, AreKeptAsLinks) {
  ScratchFolder scratch;
  Bit7zLibrary library(ModulePath());
  ASSERT_EQ(WriteRaw7z(scratch / "ok.7z", {File("lib/libfoo.so.1", "elf"), Link("lib/libfoo.so", "libfoo.so.1"),
                                           Link("bin/foo", "../lib/libfoo.so"), Link("self", ".")}),
            std::nullopt);
  const fs::path target = scratch / "target";
  auto result = ArchiveExtractor(library).Extract((scratch / "ok.7z").string(), target.string());
  ASSERT_TRUE(result.Ok()) << result.message;
  // The link text must be kept verbatim, not rewritten into an absolute path.
  EXPECT_EQ(fs::read_symlink(target / "bin" / "foo"), "../lib/libfoo.so");
  // Reading through the two-link chain must reach the bytes of lib/libfoo.so.1.
  EXPECT_EQ(ReadFile(target / "bin" / "foo"), "elf");
  EXPECT_TRUE(fs::is_symlink(target / "self"));
}

TEST(LinksInside, TheFolderItselfMayBeReachedThroughALink) {
  // The installer's folders can sit below links (a temp folder on another disk, say).
  ScratchFolder scratch;
  Bit7zLibrary library(ModulePath());
  fs::create_directories(scratch / "real");
  // The target path is built under via-link, and comp does not exist yet, so the extractor must
  // create it beneath a linked parent.
  fs::create_directory_symlink(scratch / "real", scratch / "via-link");
  ASSERT_EQ(WriteRaw7z(scratch / "ok.7z", {File("a/b.txt", "b")}), std::nullopt);
  auto result = ArchiveExtractor(library).Extract((scratch / "ok.7z").string(),
                                                  (scratch / "via-link" / "comp").string());
  ASSERT_TRUE(result.Ok()) << result.message;
  // Reading through the real path proves the file landed in the folder that the link points at.
  EXPECT_EQ(ReadFile(scratch / "real" / "comp" / "a" / "b.txt"), "b");
}

TEST(LinksInside, TheFolderItselfBeingALinkIsRefusedWithNothingWrittenWhereItPoints) {
  // A link left in place of a component folder, to a folder or to a path not made yet.
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a folder" : "link to nothing");
    ScratchFolder scratch;
    Bit7zLibrary library(ModulePath());
    const fs::path outside = scratch / "outside";
    // When `target_exists` is false, outside is never created, so the link made next dangles.
    if (target_exists) WriteFile(outside / "keep.txt", "untouched");
    // `create_symlink`, unlike `create_directory_symlink`, works whether or not outside exists.
    fs::create_symlink(outside, scratch / "comp");
    ASSERT_EQ(WriteRaw7z(scratch / "ok.7z", {File("a/b.txt", "b")}), std::nullopt);
    auto result = ArchiveExtractor(library).Extract((scratch / "ok.7z").string(), (scratch / "comp").string());
    EXPECT_EQ(result.code, VANTREL_ARCHIVE_UNSAFE_ENTRY) << result.message;
    // The message must say that the target itself is a symbolic link, not merely give the code.
    EXPECT_NE(result.message.find("is a symbolic link"), std::string::npos) << result.message;
    // In the dangling case outside must still list as empty, so nothing may have been created
    // where the link points.
    EXPECT_EQ(ListTree(outside), target_exists ? std::vector<std::string>{"keep.txt"} : std::vector<std::string>{});
    // The link must be left in place, neither removed nor replaced by a real folder.
    EXPECT_TRUE(fs::is_symlink(scratch / "comp"));
  }
}

}  // namespace
