// Archives as multi-threaded packers write them: one LZMA2 stream cut into independent
// blocks, which the module decodes on several threads and writes straight into the files.
// The archive is made by 7zz and 7zz's own extraction of it is what the module must match.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_test_support.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using archive_kit::ArchiveExtractor;
using archive_kit::ArchiveResult;
using archive_kit::Bit7zLibrary;
using namespace archive_test;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Where the module starts its second unit (units are 4 MiB of blocks or more).
constexpr uint64_t kFirstUnitEnd = 4 * kMiB;
constexpr time_t kFixedTime = 1615000000;  // 2021-03-06, far from "now"
constexpr long kFixedNanoseconds = 250000000;

// A text of `size` bytes that barely compresses: base64 digits of a seeded generator,
// in lines of 76.
std::string NoiseText(size_t size, unsigned seed) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(seed);
  std::string text(size, '\n');
  for (size_t i = 0; i < size; ++i)
    if (i % 77 != 76) text[i] = kDigits[random() % 64];
  return text;
}

// What lands on disk at one path, as lstat and the bytes show it.
struct Node {
  char type = '?';  // 'f' file, 'd' folder, 'l' link, '?' anything else
  mode_t mode = 0;
  time_t mtime = 0;
  std::string data;  // a file's bytes, a link's target
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const std::string& name : ListTree(root)) {
    const fs::path path = root / name;
    struct stat st {};
    Node& node = tree[name];
    if (lstat(path.c_str(), &st) != 0) continue;
    node.mode = st.st_mode & 07777;
    node.mtime = st.st_mtim.tv_sec;
    if (S_ISREG(st.st_mode)) {
      node.type = 'f';
      node.data = ReadFile(path);
    } else if (S_ISDIR(st.st_mode)) {
      node.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      node.type = 'l';
      node.data = fs::read_symlink(path).string();
    }
  }
  return tree;
}

// What differs between two trees, one line per path (a few at most); "" when they match.
std::string Differences(const Tree& expected, const Tree& actual) {
  std::vector<std::string> lines;
  auto note = [&](const std::string& name, const std::string& what) { lines.push_back(name + ": " + what); };
  for (const auto& [name, want] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      note(name, "missing");
      continue;
    }
    const Node& got = it->second;
    if (got.type != want.type) {
      note(name, std::string("type '") + got.type + "', expected '" + want.type + "'");
      continue;
    }
    if (got.mode != want.mode) {
      std::ostringstream text;
      text << "mode " << std::oct << got.mode << ", expected " << want.mode;
      note(name, text.str());
    }
    if (got.mtime != want.mtime)
      note(name, "mtime " + std::to_string(got.mtime) + ", expected " + std::to_string(want.mtime));
    if (got.data != want.data) {
      size_t at = 0;
      while (at < got.data.size() && at < want.data.size() && got.data[at] == want.data[at]) ++at;
      note(name, std::to_string(got.data.size()) + " bytes, expected " + std::to_string(want.data.size()) +
                     ", first difference at " + std::to_string(at));
    }
  }
  for (const auto& [name, node] : actual)
    if (!expected.contains(name)) note(name, "not expected");
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 20; ++i) text += lines[i] + "\n";
  if (lines.size() > 20) text += "... and " + std::to_string(lines.size() - 20) + " more\n";
  return text;
}

// Runs 7zz; "" on success, else what it printed.
std::string RunPacker(const std::string& packer, const std::vector<std::string>& args) {
  const support::ToolRun run = support::RunTool(packer, args);
  if (run.exit_code == 0) return {};
  return "7zz " + args[0] + " exited with " + std::to_string(run.exit_code) + ": " + run.err + run.out;
}

// The archive every case starts from, made once and kept until the tests end.
struct SharedArchive {
  std::string error;  // why it could not be made; every test fails with it
  support::TempFolder folder{"parallel-extract"};
  fs::path archive;
  Tree reference;         // the archive as `7zz x` extracts it
  uint64_t data_end = 0;  // the packed data lies in [32, data_end), the headers after it
  uint64_t unpacked_size = 0;
};

// The tree to pack: blocks end inside files, a unit boundary falls among the small files
// and the big tail file spans the other units, next to the shapes that need care.
std::string WriteSourceTree(const fs::path& src) {
  std::map<std::string, std::pair<std::string, mode_t>> files;
  files["payload/1-head.txt"] = {NoiseText(3700000, 1), 0644};
  std::mt19937 random(2);
  for (int i = 0; i < 200; ++i) {
    char name[64];
    snprintf(name, sizeof name, "payload/2-small/%sf%03d.txt", i % 3 == 0 ? "deep/er/" : "", i);
    files[name] = {NoiseText(1 + random() % 8000, 100 + i), 0644};
  }
  files["payload/3-tail.txt"] = {NoiseText(8200000, 3), 0644};
  files["empty.txt"] = {"", 0644};
  files["文档/说明.txt"] = {"内容\n", 0644};
  files["bin/run.sh"] = {"#!/bin/sh\necho ready\n", 0755};
  files["docs/readonly.txt"] = {"do not change\n", 0444};
  fs::create_directories(src / "empty-folder");
  for (const auto& [name, content] : files) WriteFile(src / name, content.first, content.second);
  for (const std::string& name : ListTree(src)) {
    const fs::path path = src / name;
    if (fs::is_directory(path)) fs::permissions(path, fs::perms(0755));
    const timespec times[2] = {{kFixedTime, kFixedNanoseconds}, {kFixedTime, kFixedNanoseconds}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return "cannot set the time of " + name;
  }
  return {};
}

// Checks that the archive has the shape these tests are about: a single LZMA2 folder
// whose second unit starts inside one of the small files.
std::string CheckShape(const std::string& packer, const fs::path& archive) {
  const support::ToolRun listing = support::RunTool(packer, {"l", "-slt", archive.string()});
  if (listing.exit_code != 0) return "7zz l failed: " + listing.err;
  std::istringstream lines(listing.out.substr(listing.out.find("\n----------\n") + 1));
  bool lzma2 = false;
  bool straddles = false;
  uint64_t offset = 0;
  std::string path;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Method = LZMA2", 0) == 0) lzma2 = true;
    if (line.rfind("Size = ", 0) == 0) {
      const uint64_t size = std::stoull(line.substr(7));
      if (path.find("2-small/") != std::string::npos && offset < kFirstUnitEnd && offset + size > kFirstUnitEnd)
        straddles = true;
      offset += size;
    }
  }
  if (listing.out.find("\nBlocks = 1\n") == std::string::npos || !lzma2)
    return "7zz did not write one LZMA2 folder:\n" + listing.out.substr(0, 2000);
  if (!straddles) return "7zz ordered the files so that no small file spans the 4 MiB mark";
  return {};
}

std::string MakeSharedArchive(SharedArchive& shared) {
  const std::string packer = support::FindOnPath("7zz");
  if (packer.empty()) return "7zz is not on PATH: install the 7zip package (scripts/setup-deps does)";
  const fs::path src = shared.folder / "src";
  if (std::string error = WriteSourceTree(src); !error.empty()) return error;
  for (const auto& [name, node] : Snapshot(src)) shared.unpacked_size += node.data.size();

  // The thread count is given: by default 7zz follows the machine's cores, and on one
  // core it would write a single block.
  shared.archive = shared.folder / "fixture.7z";
  std::vector<std::string> add = {"a", "-t7z", "-m0=LZMA2", "-mx1", "-mmt2", "-bd", "-bso0", shared.archive.string()};
  for (const fs::directory_entry& item : fs::directory_iterator(src)) add.push_back(item.path().string());
  if (std::string error = RunPacker(packer, add); !error.empty()) return error;
  if (std::string error = CheckShape(packer, shared.archive); !error.empty()) return error;

  const std::string bytes = ReadFile(shared.archive);
  if (bytes.size() < 32) return "the archive is too short";
  uint64_t header_offset = 0;
  for (int i = 7; i >= 0; --i) header_offset = (header_offset << 8) | static_cast<uint8_t>(bytes[12 + i]);
  shared.data_end = 32 + header_offset;

  const fs::path reference = shared.folder / "reference";
  if (std::string error = RunPacker(packer, {"x", "-o" + reference.string(), "-bd", "-bso0", "-y",
                                             shared.archive.string()});
      !error.empty())
    return error;
  shared.reference = Snapshot(reference);
  if (!shared.reference.contains("empty-folder") || !shared.reference.contains("文档/说明.txt"))
    return "7zz x left out entries of the fixture";
  return {};
}

const SharedArchive& Shared() {
  static const std::unique_ptr<SharedArchive> shared = [] {
    auto made = std::make_unique<SharedArchive>();
    const mode_t old_umask = umask(022);  // 7zz x applies it, as the module does
    try {
      made->error = MakeSharedArchive(*made);
    } catch (const std::exception& e) {
      made->error = e.what();
    }
    umask(old_umask);
    return made;
  }();
  return *shared;
}

ArchiveResult ExtractWithModule(const fs::path& archive, const fs::path& target) {
  const Bit7zLibrary library(ModulePath());
  return ArchiveExtractor(library).Extract(archive.string(), target.string());
}

// Every suite here works on the shared archive, under umask 022 like the reference.
template <typename Base>
class OnSharedArchive : public Base {
 public:
  static void SetUpTestSuite() { Shared(); }

 protected:
  void SetUp() override {
    old_umask_ = umask(022);
    if (!Shared().error.empty()) GTEST_FAIL() << "cannot make the 7zz archive: " << Shared().error;
  }
  void TearDown() override { umask(old_umask_); }

  const SharedArchive& shared_ = Shared();
  ScratchFolder scratch_;
  mode_t old_umask_ = 0;
};

class ParallelExtraction : public OnSharedArchive<::testing::Test> {};

TEST_F(ParallelExtraction, TreeMatchesWhatSevenZipExtracts) {
  const fs::path out = scratch_ / "out";
  const ArchiveResult result = ExtractWithModule(shared_.archive, out);
  ASSERT_TRUE(result.Ok()) << result.code << " " << result.message;
  EXPECT_EQ(Differences(shared_.reference, Snapshot(out)), "");
}

TEST_F(ParallelExtraction, TwoAtOnceBothWholeAndTheUmaskHolds) {
  constexpr int kThreads = 2;
  std::vector<ArchiveResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { results[t] = ExtractWithModule(shared_.archive, scratch_ / std::to_string(t)); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CurrentUmask(), 022);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(results[t].Ok()) << results[t].code << " " << results[t].message;
    EXPECT_EQ(Differences(shared_.reference, Snapshot(scratch_ / std::to_string(t))), "") << "extraction " << t;
  }
}

// One byte of the packed data flipped, in the middle of the given 1 MiB block of output.
struct Flip {
  const char* label;
  int block;
  friend void PrintTo(const Flip& flip, std::ostream* os) { *os << flip.label; }
};

class ParallelDamagedData : public OnSharedArchive<::testing::TestWithParam<Flip>> {};

TEST_P(ParallelDamagedData, FailsAsDataErrorNamingAnEntryAndLeavesNoFile) {
  // The data packs about evenly, so the block's place in the output scales to the input.
  const uint64_t packed = shared_.data_end - 32;
  const uint64_t middle = static_cast<uint64_t>(GetParam().block) * kMiB + kMiB / 2;
  ASSERT_LT(middle, shared_.unpacked_size);
  const size_t at = static_cast<size_t>(32 + packed * middle / shared_.unpacked_size);
  std::string bytes = ReadFile(shared_.archive);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  const fs::path archive = scratch_ / "damaged.7z";
  WriteFile(archive, bytes);
  const fs::path out = scratch_ / "out";

  const ArchiveResult result = ExtractWithModule(archive, out);
  EXPECT_EQ(result.code, VANTREL_ARCHIVE_DATA_ERROR) << result.message;
  const size_t open = result.message.find('\'');
  const size_t close = result.message.find('\'', open + 1);
  ASSERT_NE(close, std::string::npos) << "no quoted name in: " << result.message;
  const std::string named = result.message.substr(open + 1, close - open - 1);
  EXPECT_TRUE(shared_.reference.contains(named) && shared_.reference.at(named).type == 'f')
      << "names no file of the archive: " << result.message;
  for (const auto& [name, node] : Snapshot(out)) EXPECT_EQ(node.type, 'd') << name << " left behind";
}

INSTANTIATE_TEST_SUITE_P(Parallel, ParallelDamagedData,
                         ::testing::Values(Flip{"second_block", 1}, Flip{"inside_second_unit", 6},
                                           Flip{"inside_third_unit", 10}),
                         [](const auto& info) { return std::string(info.param.label); });

// The archive cut short; its headers are at the end, so none of it can be trusted.
struct Cut {
  const char* label;
  std::function<uint64_t(const SharedArchive&)> keep;
  friend void PrintTo(const Cut& cut, std::ostream* os) { *os << cut.label; }
};

class ParallelTruncatedArchive : public OnSharedArchive<::testing::TestWithParam<Cut>> {};

TEST_P(ParallelTruncatedArchive, FailsAndLeavesNoFileLookingWhole) {
  const std::string whole = ReadFile(shared_.archive);
  const fs::path archive = scratch_ / "cut.7z";
  WriteFile(archive, whole.substr(0, static_cast<size_t>(GetParam().keep(shared_))));
  const fs::path out = scratch_ / "out";

  const ArchiveResult result = ExtractWithModule(archive, out);
  EXPECT_NE(result.code, VANTREL_ARCHIVE_OK);
  EXPECT_FALSE(result.message.empty());
  for (const auto& [name, node] : Snapshot(out)) {
    if (node.type == 'd') continue;
    auto it = shared_.reference.find(name);
    EXPECT_TRUE(it != shared_.reference.end() && it->second.data == node.data) << name << " is not whole";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parallel, ParallelTruncatedArchive,
    ::testing::Values(Cut{"in_the_middle", [](const SharedArchive& s) { return s.data_end / 2; }},
                      Cut{"all_data_no_headers", [](const SharedArchive& s) { return s.data_end; }}),
    [](const auto& info) { return std::string(info.param.label); });

// Something already at an entry's path in the target folder.
enum class Obstacle { kOlderFile, kLinkToOutsideFile, kLinkToMissingOutside, kLinkToOutsideFolder };

struct InTheWay {
  const char* label;
  const char* entry;
  Obstacle obstacle;
  friend void PrintTo(const InTheWay& way, std::ostream* os) { *os << way.label; }
};

class ParallelIntoOccupiedFolder : public OnSharedArchive<::testing::TestWithParam<InTheWay>> {};

TEST_P(ParallelIntoOccupiedFolder, EntriesReplaceItAndNothingOutsideChanges) {
  const InTheWay& way = GetParam();
  ASSERT_TRUE(shared_.reference.contains(way.entry)) << way.entry << " is not in the archive";
  const fs::path out = scratch_ / "out";
  const fs::path outside = scratch_ / "outside";
  const fs::path at = out / way.entry;
  fs::create_directories(at.parent_path());
  WriteFile(outside / "victim.txt", "outside data\n");
  // The outside folder holds files at the very names the entries under the link take.
  for (const auto& [name, node] : shared_.reference) {
    if (name.rfind(std::string(way.entry) + "/", 0) != 0) continue;
    const fs::path decoy = outside / "victim-folder" / name.substr(std::string(way.entry).size() + 1);
    if (node.type == 'd') fs::create_directories(decoy);
    if (node.type == 'f') WriteFile(decoy, "outside data\n");
  }
  fs::create_directories(outside / "victim-folder");
  switch (way.obstacle) {
    case Obstacle::kOlderFile:  // longer than the entry, and read-only
      WriteFile(at, std::string(20000, 'o'), 0444);
      break;
    case Obstacle::kLinkToOutsideFile:
      fs::create_symlink(outside / "victim.txt", at);
      break;
    case Obstacle::kLinkToMissingOutside:
      fs::create_symlink(outside / "missing.txt", at);
      break;
    case Obstacle::kLinkToOutsideFolder:
      fs::create_directory_symlink(outside / "victim-folder", at);
      break;
  }
  const Tree outside_before = Snapshot(outside);

  const ArchiveResult result = ExtractWithModule(shared_.archive, out);
  ASSERT_TRUE(result.Ok()) << result.code << " " << result.message;
  EXPECT_EQ(Differences(shared_.reference, Snapshot(out)), "");
  EXPECT_EQ(Differences(outside_before, Snapshot(outside)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Parallel, ParallelIntoOccupiedFolder,
    ::testing::Values(
        InTheWay{"older_small_file", "payload/2-small/f100.txt", Obstacle::kOlderFile},
        InTheWay{"file_at_a_folder_name", "payload/2-small/deep", Obstacle::kOlderFile},
        InTheWay{"link_to_outside_file_at_the_file_spanning_units", "payload/3-tail.txt",
                 Obstacle::kLinkToOutsideFile},
        InTheWay{"link_to_missing_outside_file", "docs/readonly.txt", Obstacle::kLinkToMissingOutside},
        InTheWay{"link_to_outside_folder", "payload/2-small/deep", Obstacle::kLinkToOutsideFolder}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
