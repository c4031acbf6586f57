// Compress real files with the module, extract them again, and compare what lands on disk.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "kits/archive/archive_compressor.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"

namespace {

namespace fs = std::filesystem;
using archive_kit::ArchiveCompressor;
using archive_kit::ArchiveExtractor;
using archive_kit::ArchiveItem;
using archive_kit::Bit7zLibrary;
using namespace archive_test;

constexpr time_t kOldTime = 1577934245;  // 2020-01-02, far from "now"

// One file for `Pack`. `mode` is the mode written at the source, while `expected_mode` is what
// extraction must produce. The two differ where setuid bits or the umask come into play.
struct SourceFile {
  std::string name_in_archive;
  std::string data;
  mode_t mode;
  mode_t expected_mode;  // after extraction under umask 022
};

// The fixture pins the umask at 022 for every test and restores the caller's afterwards, because
// the expected modes depend on it. `scratch_` is declared before `library_`, so it is built first
// and destroyed last.
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }

  // Writes the sources under scratch/src, compresses them, returns the archive path.
  fs::path Pack(const std::vector<SourceFile>& files) {
    std::vector<ArchiveItem> items;
    int index = 0;
    for (const SourceFile& file : files) {
      // Sources are named by index in one flat folder, so nested or non-ASCII paths exist only as
      // archive names and must be created by extraction.
      fs::path source = scratch_ / "src" / std::to_string(index++);
      WriteFile(source, file.data, file.mode);
      // Access and modification times are both set to `kOldTime`, so a matching mtime after
      // extraction can only come from the archive, not from the moment of extraction.
      struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
      utimensat(AT_FDCWD, source.c_str(), times, 0);
      items.push_back({source.string(), file.name_in_archive});
    }
    fs::path archive = scratch_ / "packed.7z";
    auto result = ArchiveCompressor(library_).Compress(items, archive.string());
    // This uses `EXPECT` rather than `ASSERT`, because an `ASSERT` cannot return from a helper
    // that returns a value. The path is returned either way.
    EXPECT_TRUE(result.Ok()) << result.code << " " << result.message;
    return archive;
  }

  mode_t old_umask_ = 0;
  ScratchFolder scratch_;
  Bit7zLibrary library_{ModulePath()};
};

TEST_F(RoundTrip, FilesComeBackWithBytesModesAndTimes) {
  // The last two entries show the stripping rules. 04755 loses its setuid bit and comes back as
  // 0755. 0666 under umask 022 gives 0666 & ~022 = 0644.
  const std::vector<SourceFile> files = {
      {"Setup.exe", "#!/bin/sh\nexit 0\n", 0755, 0755},
      {"readme.txt", std::string(200000, 'a') + "tail", 0644, 0644},
      {"empty.dat", "", 0644, 0644},
      {"private.key", "secret", 0600, 0600},
      {"nested/deeper/noise.bin", NoiseBytes((1 << 20) + 4096, 7), 0644, 0644},
      {"资源/图标/应用.ico", "icon bytes", 0644, 0644},
      {"setuid-tool", "binary", 04755, 0755},  // never setuid after extraction
      {"open-to-all.txt", "shared", 0666, 0644},   // the umask still applies
  };
  // Checking that the module loaded gives the load error directly, instead of a vaguer compression
  // failure.
  ASSERT_TRUE(library_.IsLoaded()) << library_.LoadResult().message;
  fs::path archive = Pack(files);

  fs::path out = scratch_ / "out" / "Component" / "engine";  // parents do not exist yet
  auto result = ArchiveExtractor(library_).Extract(archive.string(), out.string());
  ASSERT_TRUE(result.Ok()) << result.code << " " << result.message;

  for (const SourceFile& file : files) {
    SCOPED_TRACE(file.name_in_archive);
    fs::path landed = out / file.name_in_archive;
    struct stat st {};
    // `lstat` does not follow links, so a link standing in place of a file fails the `S_ISREG`
    // check.
    ASSERT_EQ(lstat(landed.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Comparing with `==` inside `EXPECT_TRUE` keeps a mismatch from printing megabytes of data.
    EXPECT_TRUE(ReadFile(landed) == file.data) << "contents differ";
    EXPECT_EQ(st.st_mode & 07777, file.expected_mode);
    EXPECT_EQ(st.st_mtime, kOldTime);
  }
  EXPECT_EQ(ListTree(out).size(), files.size() + 4);  // plus nested, nested/deeper, 资源, 资源/图标
}

TEST_F(RoundTrip, ProcessLocaleIsLeftAlone) {
  // The host program runs under "C"; the module must cope with that and not change it.
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  fs::path archive = Pack({{"日本語のファイル.txt", "x", 0644, 0644}});
  auto result = ArchiveExtractor(library_).Extract(archive.string(), (scratch_ / "out").string());
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(ReadFile(scratch_ / "out" / "日本語のファイル.txt"), "x");
  // Extraction must leave the process locale as it found it.
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST_F(RoundTrip, ExtractionOverwritesAnEarlierTree) {
  fs::path archive = Pack({{"config.ini", "new", 0644, 0644}});
  fs::path out = scratch_ / "out";
  // The old file is read-only and longer than the new content. Extraction must still replace it,
  // and must not leave old bytes trailing after "new".
  WriteFile(out / "config.ini", "old contents that are longer", 0444);
  auto result = ArchiveExtractor(library_).Extract(archive.string(), out.string());
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(ReadFile(out / "config.ini"), "new");
}

TEST_F(RoundTrip, FilesAtTheRootUnderTheirOwnNames) {
  WriteFile(scratch_ / "logs" / "[kivo]engine.log", "engine");
  WriteFile(scratch_ / "logs" / "diagnosis.log", "CPU: x\n");
  fs::path archive = scratch_ / "diag.7z";
  // `CompressFiles` takes only source paths, and the extracted tree shows that each file lands at
  // the archive root under its own base name.
  auto packed = ArchiveCompressor(library_).CompressFiles(
      {(scratch_ / "logs" / "[kivo]engine.log").string(),
       (scratch_ / "logs" / "diagnosis.log").string()},
      archive.string());
  ASSERT_TRUE(packed.Ok()) << packed.message;

  auto result = ArchiveExtractor(library_).Extract(archive.string(), (scratch_ / "x").string());
  ASSERT_TRUE(result.Ok()) << result.message;
  EXPECT_EQ(ListTree(scratch_ / "x"), (std::vector<std::string>{"[kivo]engine.log", "diagnosis.log"}));
  EXPECT_EQ(ReadFile(scratch_ / "x" / "diagnosis.log"), "CPU: x\n");
}

TEST_F(RoundTrip, AnEmptyListMakesAnEmptyArchive) {
  fs::path archive = scratch_ / "empty.7z";
  // An empty item list still has to produce an archive that extracts successfully into an empty
  // tree.
  ASSERT_TRUE(ArchiveCompressor(library_).Compress({}, archive.string()).Ok());
  auto result = ArchiveExtractor(library_).Extract(archive.string(), (scratch_ / "x").string());
  EXPECT_TRUE(result.Ok()) << result.message;
  EXPECT_TRUE(ListTree(scratch_ / "x").empty());
}

// Compression failures: a clear code, and an existing archive of that name untouched.
struct BadCompression {
  const char* label;
  // Every listed name is packed from the same good.txt source. When `missing_source` is set, one
  // more item pointing at a file that does not exist is appended after them.
  std::vector<std::string> names;  // items: the first one's source is missing when "missing"
  bool missing_source;
  int code;
  friend void PrintTo(const BadCompression& c, std::ostream* os) { *os << c.label; }
};

class CompressionFailure : public RoundTrip,
                           public ::testing::WithParamInterface<BadCompression> {};

TEST_P(CompressionFailure, LeavesThePreviousArchiveWhole) {
  const BadCompression& c = GetParam();
  fs::path archive = scratch_ / "out.7z";
  WriteFile(archive, "previous archive");
  WriteFile(scratch_ / "good.txt", "good");

  std::vector<ArchiveItem> items;
  // The same source under several names isolates the failure to the name being checked.
  for (const std::string& name : c.names) items.push_back({(scratch_ / "good.txt").string(), name});
  if (c.missing_source) items.push_back({(scratch_ / "absent.txt").string(), "absent.txt"});

  auto result = ArchiveCompressor(library_).Compress(items, archive.string());
  EXPECT_EQ(result.code, c.code) << result.message;
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(ReadFile(archive), "previous archive");
  // Only good.txt and out.7z may remain, so a failed run must leave no temporary file beside the
  // archive.
  EXPECT_EQ(ListTree(scratch_.path()), (std::vector<std::string>{"good.txt", "out.7z"}));
}

// Absolute, climbing and empty archive names are rejected as invalid arguments before anything is
// written, while a missing source gets its own code.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompressionFailure,
    ::testing::Values(
        BadCompression{"missing_source", {"a.txt", "b.txt"}, true, VANTREL_ARCHIVE_SOURCE_FAILED},
        BadCompression{"absolute_name", {"a.txt", "/etc/passwd"}, false,
                       VANTREL_ARCHIVE_INVALID_ARGUMENT},
        BadCompression{"climbing_name", {"logs/../../x"}, false, VANTREL_ARCHIVE_INVALID_ARGUMENT},
        BadCompression{"empty_name", {""}, false, VANTREL_ARCHIVE_INVALID_ARGUMENT}),
    [](const auto& info) { return std::string(info.param.label); });

// The archive's parent folders do not exist, so writing must fail with the write code, and the
// message must name the archive.
TEST_F(RoundTrip, CompressingIntoAMissingFolderFails) {
  WriteFile(scratch_ / "a.txt", "a");
  auto result = ArchiveCompressor(library_).Compress(
      {{(scratch_ / "a.txt").string(), "a.txt"}}, (scratch_ / "no" / "such" / "x.7z").string());
  EXPECT_EQ(result.code, VANTREL_ARCHIVE_WRITE_FAILED);
  EXPECT_NE(result.message.find("x.7z"), std::string::npos) << result.message;
}

}  // namespace
