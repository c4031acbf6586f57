/*
 * Exercises the helpers that gather logs for a diagnosis package: the name rules that decide which
 * files count as logs and which folders are four-part versions, CopyTaggedLogs copying matching
 * files from a file or folder source into a staging folder under a tag prefix, CopyFileTail
 * keeping only the end of a file from a line start, and the ordered source list from
 * DiagnosisLogSources. The copy tests share one temporary folder, with "logs" as the source and
 * "staging" as the target. The target exists before each test, while the source appears only once
 * a test writes into it.
 */
#include "common/feedback/tagged_logs.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "feedback_test_support.h"
#include "platform/paths.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_prefix.h"

namespace {

using namespace feedback_test;
using feedback::CopyFileTail;
using feedback::CopyTaggedLogs;
using support::ReadFile;
using support::WriteFile;

// Sorted, so that comparisons do not depend on the order in which the directory is iterated.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Matching is case sensitive ("engine.LOG") and the suffix must end the name ("engine.log.bak").
// "tombstone" must open the name ("my_tombstone"). A bare ".log" counts, while "log" does not.
TEST(TaggedLogNamesTest, WhichFilesAreCollected) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"engine.log", true},       {"main.xlog", true},       {"tombstone_01", true},
      {"logcatd", true},          {"logcatd.3", true},       {"context_menu_ext", true},
      {"crash.dmp", false},       {"engine.log.bak", false}, {"engine.LOG", false},
      {"log", false},             {".log", true},            {"my_tombstone", false},
  };
  for (const auto& [name, collected] : cases) EXPECT_EQ(feedback::IsCollectedLogName(name), collected) << name;
}

// Exactly four non-empty parts of digits only: a missing part, a fifth part, a letter or a
// trailing space each rejects the name.
TEST(TaggedLogNamesTest, FourPartVersions) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.2.3.4", true},  {"10.0.22631.100", true}, {"1.2.3", false}, {"1.2.3.4.5", false},
      {"1.2.3.x", false}, {"1..3.4", false},        {"backup", false}, {"", false}, {"1.2.3.4 ", false},
  };
  for (const auto& [name, version] : cases) EXPECT_EQ(feedback::IsFourPartVersion(name), version) << name;
}

class CopyTaggedLogsTest : public ::testing::Test {
 protected:
  support::TempFolder folder_{"tagged-logs"};
  fs::path source_ = folder_ / "logs";
  fs::path staging_ = folder_ / "staging";
  void SetUp() override { fs::create_directories(staging_); }
};

// Three copies: the two "engine.log" files map to the same tagged name, so only one is taken, and
// crash.dmp and notes.txt are not log names. The return value counts only files actually copied.
TEST_F(CopyTaggedLogsTest, CopiesLogFilesAtAnyDepthUnderTheTagOnce) {
  WriteFile(source_ / "engine.log", "top engine");
  WriteFile(source_ / "sub" / "engine.log", "nested engine");
  WriteFile(source_ / "sub" / "deeper" / "main.xlog", "xlog");
  WriteFile(source_ / "tombstone_01", "tombstone");
  WriteFile(source_ / "crash.dmp", "dump");
  WriteFile(source_ / "notes.txt", "notes");

  EXPECT_EQ(CopyTaggedLogs("[kivo]", source_, staging_), 3);
  EXPECT_EQ(Names(staging_), (std::vector<std::string>{"[kivo]engine.log", "[kivo]main.xlog", "[kivo]tombstone_01"}));
  EXPECT_EQ(ReadFile(staging_ / "[kivo]engine.log"), "top engine") << "the first one found";

  // A second source with the same tag adds nothing already there.
  WriteFile(folder_ / "more" / "engine.log", "other");
  // The tagged name already exists in staging, so nothing is counted and the earlier copy is not
  // overwritten.
  EXPECT_EQ(CopyTaggedLogs("[kivo]", folder_ / "more", staging_), 0);
  EXPECT_EQ(ReadFile(staging_ / "[kivo]engine.log"), "top engine");
}

// A source may be a single file, and a missing file or folder simply yields 0.
TEST_F(CopyTaggedLogsTest, FilesAndMissingSources) {
  WriteFile(folder_ / "launcher.log", "launcher");
  EXPECT_EQ(CopyTaggedLogs("[temp-launcher]", folder_ / "launcher.log", staging_), 1);
  EXPECT_EQ(ReadFile(staging_ / "[temp-launcher]launcher.log"), "launcher");
  EXPECT_EQ(CopyTaggedLogs("[temp-vfs]", folder_ / "VantrelVfs.exe.log", staging_), 0);
  EXPECT_EQ(CopyTaggedLogs("[aow]", folder_ / "no-such-folder", staging_), 0);
  // A file source whose own name is not a log name is not copied either.
  WriteFile(folder_ / "VantrelAiAssistant.log.bak", "bak");
  EXPECT_EQ(CopyTaggedLogs("[temp-aiassistant]", folder_ / "VantrelAiAssistant.log.bak", staging_), 0);
}

// Of the six entries given log names or folders here, only alias.log (a link to a file inside the
// source) is copied, carrying its target's content. Links leading outside, by absolute or relative
// path, a linked folder and a named pipe are all skipped, so the count is 2.
TEST_F(CopyTaggedLogsTest, LinksAreNeverFollowedOutOfTheSource) {
  WriteFile(source_ / "engine.log", "inside");
  WriteFile(folder_ / "secret" / "secret.log", "outside");
  fs::create_symlink(source_ / "engine.log", source_ / "alias.log");                 // stays inside
  fs::create_symlink(folder_ / "secret" / "secret.log", source_ / "leak.log");       // points out
  fs::create_symlink("../secret/secret.log", source_ / "relative_leak.log");           // out, relatively
  fs::create_symlink(folder_ / "secret", source_ / "secret_dir");                    // folder out
  fs::create_symlink(source_, folder_ / "linked_logs");                              // source itself a link
  // With no writer on the other end, opening this pipe for reading would wait forever, so the copy
  // must pass it over to return at all.
  ASSERT_EQ(::mkfifo((source_ / "pipe.log").c_str(), 0600), 0);                       // would block a reader

  EXPECT_EQ(CopyTaggedLogs("[aow]", source_, staging_), 2);
  EXPECT_EQ(Names(staging_), (std::vector<std::string>{"[aow]alias.log", "[aow]engine.log"}));
  EXPECT_EQ(ReadFile(staging_ / "[aow]alias.log"), "inside");
  // A source that is itself a link, whether folder or file, yields nothing.
  EXPECT_EQ(CopyTaggedLogs("[render]", folder_ / "linked_logs", staging_), 0);
  EXPECT_EQ(CopyTaggedLogs("[render]", source_ / "leak.log", staging_), 0);
}

TEST_F(CopyTaggedLogsTest, AHugeLogIsCutToItsTail) {
  // 2 GiB, sparse: only the end holds text.
  const fs::path huge = source_ / "huge.log";
  WriteFile(huge, "");
  // Extending with resize_file adds zeros without writing them, so the test does not need 2 GiB of
  // real data.
  fs::resize_file(huge, std::uint64_t{2} << 30);
  {
    // Opening with in|out keeps the existing 2 GiB, whereas a plain output stream would truncate
    // the file.
    std::ofstream out(huge, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0, std::ios::end);
    out << "\nlast line one\nlast line two\n";
  }
  EXPECT_EQ(CopyTaggedLogs("[image]", source_, staging_), 1);
  const fs::path copy = staging_ / "[image]huge.log";
  // The copy stays within kLogTailBytes and loses at most 64 KiB more, the room allowed for moving
  // the cut forward to a line start.
  EXPECT_LE(fs::file_size(copy), feedback::kLogTailBytes);
  EXPECT_GE(fs::file_size(copy), feedback::kLogTailBytes - 64 * 1024);
  std::ifstream in(copy, std::ios::binary);
  // The 28 bytes are the two 14-byte lines written last, proving the tail is the file's end.
  in.seekg(-28, std::ios::end);
  std::string end(28, '\0');
  in.read(end.data(), 28);
  EXPECT_EQ(end, "last line one\nlast line two\n");
}

TEST_F(CopyTaggedLogsTest, ATailStartsAtALine) {
  const std::string text = "first line\nsecond line\nthird line\n";
  WriteFile(folder_ / "a.log", text);
  // The text is 34 bytes, so the last 15 start at offset 19, inside "second line". The partial
  // line up to its newline is dropped, leaving "third line\n".
  ASSERT_TRUE(CopyFileTail(folder_ / "a.log", folder_ / "tail.log", 15));  // "e\nthird line\n"...
  EXPECT_EQ(ReadFile(folder_ / "tail.log"), "third line\n");
  // When the limit equals the size, the tail starts at byte 0 and nothing is dropped.
  ASSERT_TRUE(CopyFileTail(folder_ / "a.log", folder_ / "whole.log", text.size()));
  EXPECT_EQ(ReadFile(folder_ / "whole.log"), text);
  // The copy is a new file: an existing one (or a link planted there) is not written.
  EXPECT_FALSE(CopyFileTail(folder_ / "a.log", folder_ / "whole.log", text.size()));
  EXPECT_FALSE(CopyFileTail(folder_ / "missing.log", folder_ / "m.log", 10));
  EXPECT_FALSE(fs::exists(folder_ / "m.log"));
}

TEST(DiagnosisLogSourcesTest, OrderAndTagsOfTheSources) {
  support::TempPrefix prefix("feedback-sources");
  const auto& settings = base::ProductSettings::Get();
  Put(settings.DataFolder() + "\\Component\\VantrelStore\\logs\\setup.log", "s");
  Put(settings.DataFolder() + "\\Component\\group\\Kivo\\logs\\setup.log", "k");
  Put(settings.ProductFolder(1) + "\\1.2.3.4\\logs\\engine.log", "e");
  Put(settings.ProductFolder(1) + "\\backup\\logs\\old.log", "b");
  Put(settings.ProductFolder(1) + "\\1.2.3\\logs\\three.log", "3");

  std::vector<std::string> tags;
  std::vector<fs::path> paths;
  for (const auto& source : feedback::DiagnosisLogSources()) {
    tags.push_back(source.tag);
    paths.push_back(source.path);
  }
  const fs::path components = Host(settings.DataFolder() + "\\Component");
  // Every folder below "Component" names a source (its own "logs" included), in path order.
  const std::vector<std::string> expected_head = {
      "[setup-VantrelStore]", "[setup-logs]", "[setup-group]", "[setup-Kivo]", "[setup-logs]", "[vantrel-1.2.3.4]",
      "[kivo]",               "[image]",      "[aow]",         "[temp-uninstall]"};
  // Guards the fixed-size slice below against a shorter list.
  ASSERT_GE(tags.size(), expected_head.size());
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 10), expected_head);
  EXPECT_EQ(paths[0], components / "VantrelStore" / "logs");
  EXPECT_EQ(paths[5], Host(settings.ProductFolder(1) + "\\1.2.3.4\\logs"));
  EXPECT_EQ(paths[6], Host(settings.VersionFolder(2) + "\\logs"));

  const std::vector<std::string> expected_tail = {
      "[temp-uninstall]", "[temp-launcher]", "[temp-install]", "[temp-dxdiag]", "[temp-PC_ZON_SDK]", "[temp-vfs]",
      "[temp-win10menu]", "[temp-win11menu]", "[temp-silent_process]", "[temp-cef]", "[temp-cef]", "[temp-cef]",
      "[temp-aiassistant]", "[temp-aiassistant]", "[render]", "[zcmpf]", "[cloud_sdk]", "[context_menu]"};
  // Index 9, "[temp-uninstall]", is checked by both slices, and this slice runs to the end, so the
  // list must hold exactly 27 sources.
  EXPECT_EQ(std::vector<std::string>(tags.begin() + 9, tags.end()), expected_tail);
  EXPECT_EQ(paths.back(), Host(settings.UserFolder(9)));
  // Counting from the end, size-3 is "[zcmpf]" and size-5 is the second "[temp-aiassistant]". That
  // source is listed even though CopyTaggedLogs skips a ".log.bak" file source.
  EXPECT_EQ(paths[tags.size() - 3], Host(settings.DataFolder() + "\\zcmpf_data\\log"));
  EXPECT_EQ(paths[tags.size() - 5].filename(), "VantrelAiAssistant.log.bak");
}

}  // namespace
