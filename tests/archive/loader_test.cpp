// Loading the module the way the installer does: from a file it wrote itself, possibly
// twice, possibly from a path where nothing usable is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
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

// One way of making a path that must not load, with the code the load must report.
struct BadModule {
  const char* label;
  // Any file it needs is made inside the given scratch folder.
  std::function<fs::path(const ScratchFolder&)> make;  // returns the path to load
  int code;
  friend void PrintTo(const BadModule& m, std::ostream* os) { *os << m.label; }
};

class LoadFailure : public ::testing::TestWithParam<BadModule> {};

// A failed load must show as an error value in every call, not as a crash or a blank success.
TEST_P(LoadFailure, IsAnErrorValueEverywhere) {
  ScratchFolder scratch;
  const fs::path path = GetParam().make(scratch);
  Bit7zLibrary library(path.string());
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.LoadResult().code, GetParam().code) << library.LoadResult().message;
  // The message must name the path that was tried, so a failed install can be traced to its file.
  EXPECT_NE(library.LoadResult().message.find(path.string()), std::string::npos)
      << library.LoadResult().message;
  // With nothing loaded, the version is an empty string.
  EXPECT_EQ(library.Version(), "");

  // Every call answers with the load error instead of crashing.
  WriteFile(scratch / "a.txt", "a");
  // x.7z does not exist yet, so an extractor that looked past the load error would report a
  // different code.
  auto extracted = ArchiveExtractor(library).Extract((scratch / "x.7z").string(), (scratch / "o").string());
  auto packed = ArchiveCompressor(library).CompressFiles({(scratch / "a.txt").string()},
                                                         (scratch / "x.7z").string());
  EXPECT_EQ(extracted.code, GetParam().code);
  EXPECT_EQ(packed.code, GetParam().code);
  // Neither call may create the archive or the output folder.
  EXPECT_FALSE(fs::exists(scratch / "x.7z"));
  EXPECT_FALSE(fs::exists(scratch / "o"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailure,
    ::testing::Values(
        BadModule{"missing_file",
                  [](const ScratchFolder& s) { return s / "install-resources" / "7za.dll"; },
                  archive_kit::kLibraryLoadFailed},
        BadModule{"not_a_library",
                  [](const ScratchFolder& s) {
                    // A few bytes of text: the file exists, but it is not a library the loader can
                    // use.
                    WriteFile(s / "7za.dll", "MZ this is not an ELF file");
                    return s / "7za.dll";
                  },
                  archive_kit::kLibraryLoadFailed},
        BadModule{"truncated_library",
                  [](const ScratchFolder& s) {
                    // The first 4096 bytes of the real module, so it starts like a library but
                    // cannot load.
                    WriteFile(s / "7za.dll", ReadFile(ModulePath()).substr(0, 4096));
                    return s / "7za.dll";
                  },
                  archive_kit::kLibraryLoadFailed},
        BadModule{"a_library_without_our_entry_points",
                  [](const ScratchFolder&) { return fs::path("libarchive.so.13"); },
                  archive_kit::kLibraryEntryMissing}),
    [](const auto& info) { return std::string(info.param.label); });

// Two copies at different paths must load as separate modules and work without depending on each
// other.
TEST(Loader, TwoCopiesLoadSideBySide) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "first");
  fs::create_directories(scratch / "second");
  fs::copy_file(ModulePath(), scratch / "first" / "7za.dll");
  fs::copy_file(ModulePath(), scratch / "second" / "7za.dll");
  WriteFile(scratch / "data.txt", "data");

  // Held by unique_ptr so it can be destroyed partway through while second stays in use.
  auto first = std::make_unique<Bit7zLibrary>((scratch / "first" / "7za.dll").string());
  Bit7zLibrary second((scratch / "second" / "7za.dll").string());
  ASSERT_TRUE(first->IsLoaded()) << first->LoadResult().message;
  ASSERT_TRUE(second.IsLoaded()) << second.LoadResult().message;
  // The version string must mention libarchive.
  EXPECT_NE(first->Version().find("libarchive"), std::string::npos) << first->Version();

  // One copy packs, the other unpacks; then the first goes away and the second goes on.
  ASSERT_TRUE(ArchiveCompressor(*first).CompressFiles({(scratch / "data.txt").string()},
                                                      (scratch / "a.7z").string()).Ok());
  ASSERT_TRUE(ArchiveExtractor(second).Extract((scratch / "a.7z").string(), (scratch / "o1").string()).Ok());
  // Unloading the first copy must not affect extraction through the second.
  first.reset();
  ASSERT_TRUE(ArchiveExtractor(second).Extract((scratch / "a.7z").string(), (scratch / "o2").string()).Ok());
  EXPECT_EQ(ReadFile(scratch / "o1" / "data.txt"), "data");
  EXPECT_EQ(ReadFile(scratch / "o2" / "data.txt"), "data");

  // Loaded again after the file was replaced under the same name.
  fs::remove(scratch / "first" / "7za.dll");
  fs::copy_file(ModulePath(), scratch / "first" / "7za.dll");
  Bit7zLibrary again((scratch / "first" / "7za.dll").string());
  ASSERT_TRUE(again.IsLoaded()) << again.LoadResult().message;
  EXPECT_TRUE(ArchiveExtractor(again).Extract((scratch / "a.7z").string(), (scratch / "o3").string()).Ok());
}

}  // namespace
