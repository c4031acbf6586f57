// Two extractions at once, each with its own library object over the same module, the way
// the install extracts the next component while it sets up the current one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_test_support.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"

namespace {

namespace fs = std::filesystem;
using archive_kit::ArchiveExtractor;
using archive_kit::ArchiveResult;
using archive_kit::Bit7zLibrary;
using namespace archive_test;

constexpr int kEntries = 400;
constexpr int kRounds = 10;
constexpr int kThreads = 2;

class ConcurrentExtraction : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }

  mode_t old_umask_ = 0;
  ScratchFolder scratch_;
};

TEST_F(ConcurrentExtraction, EachTreeIsWholeAndTheUmaskHoldsForBothAndAfter) {
  // Many entries open to all: every header is a moment where the umask is read, and a
  // lost umask shows as a file left writable by others.
  std::vector<RawEntry> entries;
  for (int i = 0; i < kEntries; ++i)
    entries.push_back({.name = "dir" + std::to_string(i % 7) + "/file" + std::to_string(i), .perm = 0666,
                       .data = std::string(static_cast<size_t>(i % 50), 'x')});
  const fs::path archive = scratch_ / "many.7z";
  ASSERT_FALSE(WriteRaw7z(archive, entries));

  for (int round = 0; round < kRounds; ++round) {
    std::vector<ArchiveResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const Bit7zLibrary library(ModulePath());
        results[t] = ArchiveExtractor(library).Extract(archive.string(), (scratch_ / std::to_string(t)).string());
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(results[t].Ok()) << results[t].code << " " << results[t].message;
    ASSERT_EQ(CurrentUmask(), 022) << "round " << round;
  }

  for (int t = 0; t < kThreads; ++t) {
    int files = 0;
    for (const auto& item : fs::recursive_directory_iterator(scratch_ / std::to_string(t))) {
      struct stat st {};
      ASSERT_EQ(lstat(item.path().c_str(), &st), 0);
      if (S_ISREG(st.st_mode)) {
        ++files;
        EXPECT_EQ(st.st_mode & 07777, 0644) << item.path();
      } else {
        EXPECT_EQ(st.st_mode & 07777, 0755) << item.path();
      }
    }
    EXPECT_EQ(files, kEntries);
  }
}

}  // namespace
