// Archives that are not whole: every one must fail with a code and a message, never pass
// as a success, and leave no half-written file behind as if it were whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "archive_test_support.h"
#include "kits/archive/archive_compressor.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"

namespace {

namespace fs = std::filesystem;
using archive_kit::ArchiveCompressor;
using archive_kit::ArchiveExtractor;
using archive_kit::Bit7zLibrary;
using namespace archive_test;

// A valid archive's bytes, changed by the case.
struct Damage {
  // Used as the test name suffix and by PrintTo.
  const char* label;
  // Takes the valid archive's bytes and returns the damaged bytes.
  std::function<std::string(const std::string&)> apply;
  friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }
};

class DamagedArchive : public ::testing::TestWithParam<Damage> {
 protected:
  // Every case starts from one freshly compressed archive holding two entries of very different
  // kinds.
  void SetUp() override {
    // 256 << 10 is 262144 bytes of noise, which stays about that size once packed.
    WriteFile(scratch_ / "src" / "big.bin", NoiseBytes(256 << 10, 3));
    // 300000 identical bytes, which pack to very little, so the archive has one large and one tiny
    // stream.
    WriteFile(scratch_ / "src" / "text.txt", std::string(300000, 'z'));
    auto packed = ArchiveCompressor(library_).Compress(
        {{(scratch_ / "src" / "big.bin").string(), "big.bin"},
         {(scratch_ / "src" / "text.txt").string(), "text.txt"}},
        (scratch_ / "good.7z").string());
    ASSERT_TRUE(packed.Ok()) << packed.message;
    // Kept as bytes so each case can damage its own copy in memory.
    good_ = ReadFile(scratch_ / "good.7z");
  }

  ScratchFolder scratch_;
  Bit7zLibrary library_{ModulePath()};
  std::string good_;
};

std::string FlipBytes(std::string bytes, size_t at, size_t count) {
  // Each byte in [at, at + count) is inverted; the loop stops at the end of the string, so an
  // offset past it changes nothing.
  for (size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

TEST_P(DamagedArchive, FailsWithCodeAndMessage) {
  const std::string damaged = GetParam().apply(good_);
  // Guards against a case that leaves the bytes unchanged, such as a flip that starts beyond the
  // end of a small archive, and would then test a valid archive.
  ASSERT_NE(damaged, good_);
  WriteFile(scratch_ / "bad.7z", damaged);
  fs::path out = scratch_ / "out";

  auto result = ArchiveExtractor(library_).Extract((scratch_ / "bad.7z").string(), out.string());
  EXPECT_NE(result.code, VANTREL_ARCHIVE_OK);
  EXPECT_FALSE(result.message.empty());
  // Whatever landed is whole: the failing file itself is removed.
  if (fs::exists(out / "big.bin")) {
    EXPECT_TRUE(ReadFile(out / "big.bin") == ReadFile(scratch_ / "src" / "big.bin"));
  }
  if (fs::exists(out / "text.txt")) {
    EXPECT_TRUE(ReadFile(out / "text.txt") == std::string(300000, 'z'));
  }
}

// Each Damage label becomes the test's name, so a failure names the kind of damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedArchive,
    ::testing::Values(
        Damage{"truncated_to_half", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
        Damage{"missing_last_byte", [](const std::string& b) { return b.substr(0, b.size() - 1); }},
        Damage{"signature_only", [](const std::string& b) { return b.substr(0, 32); }},
        Damage{"random_bytes", [](const std::string& b) { return NoiseBytes(b.size(), 11); }},
        Damage{"empty_file", [](const std::string&) { return std::string(); }},
        Damage{"data_flipped_early", [](const std::string& b) { return FlipBytes(b, 40, 64); }},
        Damage{"data_flipped_late", [](const std::string& b) { return FlipBytes(b, b.size() / 2, 16); }},
        Damage{"header_flipped", [](const std::string& b) { return FlipBytes(b, b.size() - 40, 8); }},
        Damage{"one_byte_in_data", [](const std::string& b) { return FlipBytes(b, 60000, 1); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Covers a path that does not exist and a path that is a folder; in both cases the message must
// contain the name that was given.
TEST(ArchiveInput, MissingOrUnreadableArchiveIsReportedByName) {
  ScratchFolder scratch;
  Bit7zLibrary library(ModulePath());
  fs::create_directories(scratch / "a-folder.7z");
  for (const char* name : {"absent.7z", "a-folder.7z"}) {
    SCOPED_TRACE(name);
    auto result = ArchiveExtractor(library).Extract((scratch / name).string(), (scratch / "out").string());
    EXPECT_NE(result.code, VANTREL_ARCHIVE_OK);
    EXPECT_NE(result.message.find(name), std::string::npos) << result.message;
  }
  // An empty archive path is rejected as an argument error before anything is opened.
  EXPECT_EQ(ArchiveExtractor(library).Extract("", (scratch / "out").string()).code,
            VANTREL_ARCHIVE_INVALID_ARGUMENT);
}

// The target path is taken by a regular file, so the folder cannot be made; the extraction must
// report a write failure and leave that file unchanged.
TEST(ArchiveInput, TargetThatIsAFileFails) {
  ScratchFolder scratch;
  Bit7zLibrary library(ModulePath());
  WriteFile(scratch / "a.txt", "a");
  ASSERT_TRUE(ArchiveCompressor(library).CompressFiles({(scratch / "a.txt").string()},
                                                       (scratch / "a.7z").string()).Ok());
  WriteFile(scratch / "occupied", "a file where the folder should be");
  auto result = ArchiveExtractor(library).Extract((scratch / "a.7z").string(),
                                                  (scratch / "occupied").string());
  EXPECT_EQ(result.code, VANTREL_ARCHIVE_WRITE_FAILED) << result.message;
  EXPECT_EQ(ReadFile(scratch / "occupied"), "a file where the folder should be");
}

}  // namespace

namespace {

// Archives of both kinds, damaged in their last entry's data: the ones the module writes
// (decoded block by block in parallel) and plain ones written by libarchive.
struct WriterCase {
  const char* label;
  // True packs with the module's own compressor; false writes the archive with WriteRaw7z.
  bool own_writer;
};

class DamagedLeavesNothing : public ::testing::TestWithParam<WriterCase> {};

TEST_P(DamagedLeavesNothing, NoFileOfTheArchiveStays) {
  ScratchFolder scratch;
  Bit7zLibrary library{ModulePath()};
  const fs::path archive = scratch / "a.7z";
  const std::string first(200000, 'a');
  const std::string last = NoiseBytes(300000, 5);
  if (GetParam().own_writer) {
    WriteFile(scratch / "src" / "a.txt", first);
    WriteFile(scratch / "src" / "z.bin", last);
    auto packed = ArchiveCompressor(library).Compress(
        {{(scratch / "src" / "a.txt").string(), "a/a.txt"}, {(scratch / "src" / "z.bin").string(), "z.bin"}},
        archive.string());
    ASSERT_TRUE(packed.Ok()) << packed.message;
  } else {
    // This writer needs the folder "a" as an explicit entry, with its own mode.
    const auto error = WriteRaw7z(archive, {{.name = "a", .type = S_IFDIR, .perm = 0755},
                                            {.name = "a/a.txt", .data = first},
                                            {.name = "z.bin", .data = last}});
    ASSERT_FALSE(error) << *error;
  }
  std::string bytes = ReadFile(archive);
  // Inverts 64 bytes starting at three quarters of the archive's size; for a 400000-byte archive
  // that is bytes 300000 to 300063.
  for (size_t i = bytes.size() * 3 / 4; i < bytes.size() * 3 / 4 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  WriteFile(archive, bytes);

  const fs::path out = scratch / "out";
  // A file that was already in the target must survive the failed extraction.
  WriteFile(out / "before.txt", "was here");
  auto result = ArchiveExtractor(library).Extract(archive.string(), out.string());
  ASSERT_FALSE(result.Ok());
  // Only before.txt may remain: no file from the archive, and not the folder "a" either.
  EXPECT_EQ(ListTree(out), std::vector<std::string>{"before.txt"}) << result.message;
}

INSTANTIATE_TEST_SUITE_P(Writers, DamagedLeavesNothing,
                         ::testing::Values(WriterCase{"own", true}, WriterCase{"libarchive", false}),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return info.param.label; });

}  // namespace
