// The parallel extraction on archives written byte by byte: names it must leave to
// libarchive, modes it must keep exactly, and units that split files between threads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kits/archive/module/parallel_extract.h"
#include "sevenzip_writer.h"
#include "test_data.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace archive_units;

struct Extracted {
  std::optional<vantrel_archive::Outcome> outcome;
  fs::path target;
};

Extracted Extract(const support::TempFolder& folder, const ArchivePlan& plan) {
  const fs::path archive = folder / "a.7z";
  support::WriteFile(archive, Write7z(plan).bytes);
  Extracted result;
  result.target = folder / "out";
  fs::create_directories(result.target);
  result.outcome = vantrel_archive::ExtractInParallel(archive.string(), fs::canonical(result.target).string());
  return result;
}

// Names whose stored text is not the plain path are opened by that text later; the
// parallel path leaves them to libarchive and writes nothing.
TEST(ParallelExtractNames, NotPlainPathsAreLeftToLibarchive) {
  for (const char* name : {"f/.", "d/f/", "./f", "d//f"}) {
    support::TempFolder folder("parallel-names");
    ArchivePlan plan;
    plan.files = {{"a.txt", "first"}, {name, "second"}};
    const Extracted result = Extract(folder, plan);
    EXPECT_FALSE(result.outcome.has_value()) << name;
    EXPECT_TRUE(fs::is_empty(result.target)) << name;
  }
}

TEST(ParallelExtractModes, KeptExactlyEvenWithoutOwnerWrite) {
  support::TempFolder folder("parallel-modes");
  ArchivePlan plan;
  plan.files = {{"none", "x", false, false, UnixAttributes(S_IFREG | 0000)},
                {"read-only", "y", false, false, UnixAttributes(S_IFREG | 0444)},
                {"run", "z", false, false, UnixAttributes(S_IFREG | 0755)}};
  const mode_t mask = umask(022);
  const Extracted result = Extract(folder, plan);
  umask(mask);
  ASSERT_TRUE(result.outcome.has_value());
  ASSERT_TRUE(result.outcome->Ok()) << result.outcome->message;
  for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"none", 0000}, {"read-only", 0444}, {"run", 0755}}) {
    struct stat st {};
    ASSERT_EQ(stat((result.target / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  EXPECT_EQ(support::ReadFile(result.target / "read-only"), "y");
}

// Units of 4 MiB or more over 1 MiB blocks: files cross unit edges, and one spans several.
TEST(ParallelExtractUnits, FilesAcrossUnitsComeOutWhole) {
  support::TempFolder folder("parallel-units");
  ArchivePlan plan;
  plan.block_size = size_t{1} << 20;
  plan.files = {{"head", Text((size_t{3} << 20) + 12345, 1)},
                {"small", Text(100, 2)},
                {"long", Text((size_t{9} << 20) + 7, 3)},
                {"tail", Text(4096, 4)}};
  const Extracted result = Extract(folder, plan);
  ASSERT_TRUE(result.outcome.has_value());
  ASSERT_TRUE(result.outcome->Ok()) << result.outcome->message;
  for (const PackedFile& file : plan.files)
    EXPECT_TRUE(support::ReadFile(result.target / file.name) == file.data) << file.name;
}

}  // namespace
