/*
 * Tests SliceManager's resume, stop and completion paths on real files in a temporary directory.
 * ResumeFixture lays out what an interrupted job leaves: a 10-byte temporary file at target +
 * ".veraz" and an index at target + ".efdindex". LoadExistSlice(size, md5) compares that index
 * with the probed size and md5. It either rebuilds the slices or refuses with a specific Result
 * and no slices. CompletionFixture builds a manager with SetFileInfo and MakeSlices, writes eleven
 * bytes and swaps in hand-made slices. It then calls CheckCompletion, and FinishDownload decides
 * whether the file replaces the target or is deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "veraz/index_file.h"
#include "veraz/slice_manager.h"

namespace {

namespace fs = std::filesystem;
using veraz::IndexRecord;
using veraz::SliceManager;

// A target with its temporary file and index as an interrupted job leaves them.
class ResumeFixture : public ::testing::Test {
public:
  // Resets the stop event because Options start with it set. Lines reach the log through
  // verbose_functor. SetUp writes only the temporary file, so tests call WriteIndex themselves,
  // often after changing the record.
  void SetUp() override {
    target = dir / "f.bin";
    options.url = "http://127.0.0.1:1/f.bin";
    options.target_file_path = target;
    options.verbose_functor = [this](const std::string& line) { log.push_back(line); };
    options.stop_event->reset();
    veraz_test::WriteFile(target + ".veraz", "0123456789");
    record.content_md5 = "ABCD";
    record.file_size = 10;
    record.redirect_url = "http://127.0.0.1:1/real/f.bin";
    // Slice 1 holds all 5 of its bytes and slice 2 holds 3 of its 5, so 8 bytes count as
    // downloaded.
    record.slices = {{1, 0, 4, 5}, {2, 5, 9, 3}};
    record.target_tmp_file_path = target + ".veraz";
    // A current update_time keeps the expiry check from firing when a case turns it on without
    // aging the record.
    record.update_time = Now();
    record.url = options.url;
  }
  // Whole seconds since the epoch, the same unit as update_time.
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void WriteIndex() { veraz_test::WriteFile(target + ".efdindex", veraz::SerializeIndex(record)); }
  // The defaults match the record's file_size and content_md5, so a plain Load probes an unchanged
  // server file.
  veraz::Result Load(SliceManager& manager, int64_t size = 10, const std::string& md5 = "ABCD") {
    return manager.LoadExistSlice(size, md5);
  }
  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  veraz_test::TempDir dir;
  std::string target;
  veraz::Options options;
  IndexRecord record;
  std::vector<std::string> log;
};

// A slice whose capacity equals its length comes back COMPLETED, and a partial one comes back
// NOT_STARTED. DownloadedBytes sums the capacities, 5 + 3 = 8.
TEST_F(ResumeFixture, AcceptsAMatchingIndexAndDerivesSliceStates) {
  WriteIndex();
  SliceManager manager(&options, record.redirect_url);
  ASSERT_EQ(Load(manager), veraz::SUCCESSED);
  ASSERT_EQ(manager.slices().size(), 2u);
  EXPECT_EQ(manager.slices()[0]->status(), veraz::COMPLETED);
  EXPECT_EQ(manager.slices()[1]->status(), veraz::NOT_STARTED);
  EXPECT_EQ(manager.slices()[1]->capacity(), 3);
  EXPECT_EQ(manager.DownloadedBytes(), 8);
  EXPECT_EQ(manager.file_size(), 10);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Load exist slice success.\n");
  // The last log line joins one status line per slice with \r\n. Its Disk figure is the capacity
  // read from the index.
  EXPECT_EQ(log.back(), "<1> [0~4] (5), Disk: 5, Buffer: 0\r\n<2> [5~9] (5), Disk: 3, Buffer: 0\r\n");
}

// The "file grew" case also changes the URL yet expects TMP_FILE_EXPIRED, which shows that size is
// compared before URL. "expired" sets a 60-second limit on a record aged 61 seconds.
TEST_F(ResumeFixture, EachCheckRefusesWithItsOwnReason) {
  struct Case {
    const char* name;
    std::function<void(ResumeFixture&)> spoil;
    int64_t probed_size;
    std::string probed_md5;
    veraz::Result expected;
    std::string log_line;
  };
  // Cases with an empty log_line expect nothing to be logged.
  const std::string rw = "";
  const Case cases[] = {
      {"no index", [](ResumeFixture& f) { fs::remove(f.target + ".efdindex"); }, 10, "ABCD", veraz::OPEN_INDEX_FILE_FAILED, rw},
      {"short index", [](ResumeFixture& f) { veraz_test::WriteFile(f.target + ".efdindex", "VERAZ:"); }, 10, "ABCD",
       veraz::INVALID_INDEX_FORMAT, rw},
      {"torn JSON",
       [](ResumeFixture& f) {
         const std::string full = veraz::SerializeIndex(f.record);
         veraz_test::WriteFile(f.target + ".efdindex", full.substr(0, full.size() / 2));
       },
       10, "ABCD", veraz::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"expired", [](ResumeFixture& f) { f.options.tmp_file_expired_time = 60; f.record.update_time -= 61; f.WriteIndex(); },
       10, "ABCD", veraz::TMP_FILE_EXPIRED, rw},
      {"file grew (and URL changed: size is checked first)",
       [](ResumeFixture& f) { f.record.url = "http://elsewhere/"; f.WriteIndex(); }, 11, "ABCD", veraz::TMP_FILE_EXPIRED,
       "File size has changed, tmp file expired: 10 -> 11.\n"},
      {"content md5 changed, checked", [](ResumeFixture& f) { f.options.use_content_md5 = true; }, 10, "EEEE",
       veraz::TMP_FILE_EXPIRED, "Content md5 has changed, tmp file expired: ABCD -> EEEE.\n"},
      {"temp path empty", [](ResumeFixture& f) { f.record.target_tmp_file_path = ""; f.WriteIndex(); }, 10, "ABCD",
       veraz::TMP_FILE_CANNOT_RW, rw},
      {"temp file deleted", [](ResumeFixture& f) { fs::remove(f.target + ".veraz"); }, 10, "ABCD",
       veraz::TMP_FILE_CANNOT_RW, rw},
      {"temp path names another file",
       [](ResumeFixture& f) {
         // A temp path naming some other existing file of the right size is refused as
         // TMP_FILE_CANNOT_RW.
         veraz_test::WriteFile(f.dir / "victim", "0123456789");
         f.record.target_tmp_file_path = f.dir / "victim";
         f.WriteIndex();
       },
       10, "ABCD", veraz::TMP_FILE_CANNOT_RW, rw},
      {"temp file truncated", [](ResumeFixture& f) { fs::resize_file(f.target + ".veraz", 4); }, 10, "ABCD",
       veraz::TMP_FILE_SIZE_ERROR, rw},
      {"other URL", [](ResumeFixture& f) { f.record.url = f.options.url + "?v=2"; f.WriteIndex(); }, 10, "ABCD",
       veraz::URL_DIFFERENT, rw},
      {"other redirect", [](ResumeFixture& f) { f.record.redirect_url = "http://127.0.0.1:1/old"; f.WriteIndex(); }, 10,
       "ABCD", veraz::REDIRECT_URL_DIFFERENT, rw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores default options and reruns SetUp so each case starts from fresh files and a reset
    // stop event. The log is cleared because SetUp does not clear it, and the index is rewritten
    // because SetUp does not write one.
    ResumeFixture& f = *this;
    f.options = veraz::Options{};
    f.SetUp();
    f.log.clear();
    f.WriteIndex();
    c.spoil(f);
    SliceManager manager(&f.options, "http://127.0.0.1:1/real/f.bin");
    EXPECT_EQ(f.Load(manager, c.probed_size, c.probed_md5), c.expected);
    // A refused load leaves no slices behind, whatever the reason.
    EXPECT_TRUE(manager.slices().empty());
    if (!c.log_line.empty()) {
      ASSERT_FALSE(f.log.empty());
      EXPECT_EQ(f.log.back().substr(0, c.log_line.size()), c.log_line);
    } else {
      EXPECT_TRUE(f.log.empty()) << f.log.front();
    }
  }
}

// The content md5 is ignored unless use_content_md5 is set, and when it is set the comparison
// ignores letter case. A record dated at second 1 never expires under the default
// tmp_file_expired_time of -1. A different redirect URL passes once check_redirect_url is off.
TEST_F(ResumeFixture, OptionalChecksAreOffByDefaultOrWhenSwitchedOff) {
  struct Case {
    const char* name;
    std::function<void(ResumeFixture&)> change;
    std::string probed_md5;
  };
  const Case cases[] = {
      {"md5 changed, default", [](ResumeFixture&) {}, "EEEE"},
      {"md5 in other letter case", [](ResumeFixture& f) { f.options.use_content_md5 = true; }, "abcd"},
      {"old index, never expires by default", [](ResumeFixture& f) { f.record.update_time = 1; f.WriteIndex(); }, "ABCD"},
      {"other redirect, check off",
       [](ResumeFixture& f) { f.options.check_redirect_url = false; f.record.redirect_url = "x"; f.WriteIndex(); }, "ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options = veraz::Options{};
    SetUp();
    WriteIndex();
    c.change(*this);
    SliceManager manager(&options, "http://127.0.0.1:1/real/f.bin");
    EXPECT_EQ(Load(manager, 10, c.probed_md5), veraz::SUCCESSED);
  }
}

// Stop keeps the slice's 4 bytes (capacity 4) or drops them (capacity 0). Among these cases only
// FAILED under policy 1 drops them. Policy 7 behaves like policy 0 here.
TEST_F(ResumeFixture, StopKeepsOrDropsBytesByStatusAndPolicy) {
  using S = veraz::SliceStatus;
  struct Case {
    S status;
    int32_t policy;
    bool keeps;
  };
  const Case cases[] = {
      {veraz::NOT_STARTED, 0, true},  {veraz::QUEUED, 0, true},      {veraz::COMPLETED, 0, true},
      // Policy 0 keeps what an interrupted or failed transfer delivered: it passed the checks.
      {veraz::DOWNLOADING, 0, true},  {veraz::FAILED, 0, true},      {veraz::NOT_STARTED, 1, true},
      {veraz::DOWNLOADING, 1, true},  {veraz::ENDED_UNSIZED, 1, true}, {veraz::FAILED, 1, false},
      {veraz::DOWNLOADING, 7, true},  {veraz::FAILED, 7, true},      {veraz::ENDED_UNSIZED, 7, true},
      // A cleanly ended open-ended transfer is the whole body and is kept.
      {veraz::ENDED_UNSIZED, 0, true},
  };
  for (const Case& c : cases) {
    options.interrupted_slice_policy = c.policy;
    SliceManager manager(&options, "");
    // Index 1 covering bytes 0..9, with 4 bytes already held.
    veraz::Slice slice(&manager, 1, 0, 9, 4);
    slice.set_status(c.status);
    EXPECT_EQ(slice.Stop(nullptr), veraz::SUCCESSED);
    EXPECT_EQ(slice.capacity(), c.keeps ? 4 : 0) << "status " << c.status << " policy " << c.policy;
  }
}

class CompletionFixture : public ResumeFixture {
 protected:
  // MakeSlices(true) provides the target file that the eleven bytes are written to. The planned
  // slices are then swapped for hand-made ones. With a known size, slices are laid end to end and
  // the last one ends at size - 1: for 11 with {5, 3} that gives 0..4 holding 5 and 5..10 holding
  // 3, which is short. With an unknown size each slice gets index 0 and end -1.
  veraz::Result Check(int64_t size, std::vector<int64_t> capacities, bool verify = true) {
    manager = std::make_unique<SliceManager>(&options, "");
    manager->SetFileInfo(size, md5);
    EXPECT_EQ(manager->MakeSlices(true), veraz::SUCCESSED);
    EXPECT_EQ(manager->target_file()->write(0, "hello world", 11), 11);
    manager->slices().clear();
    int64_t begin = 0;
    int32_t index = 1;
    for (size_t i = 0; i < capacities.size(); ++i) {
      const int64_t cap = capacities[i];
      // The last slice reaches the end of the file, whatever it holds.
      const int64_t end = size < 0 ? -1 : (i + 1 == capacities.size() ? size - 1 : begin + cap - 1);
      manager->slices().push_back(std::make_shared<veraz::Slice>(manager.get(), size < 0 ? 0 : index++, begin, end, cap));
      begin += cap;
    }
    return manager->CheckCompletion(verify);
  }
  std::string md5;
  std::unique_ptr<SliceManager> manager;
};

// Hash type 0 takes the 32-digit value and matches it in either letter case, and hash type 3 takes
// a 64-digit one. Policy 1 skips verification only when the size is known, since the unknown-size
// case under policy 1 still verifies. Policy 2 never verifies. The server md5 counts only with
// use_content_md5. An unknown size with nothing to check gives NOT_CLEARLY_RESULT.
TEST_F(CompletionFixture, SizeAndDigestDecideTheOutcome) {
  const std::string md5_hello = "5eb63bbbe01eeed093cb22bb8f5acdc3";
  const std::string sha256_hello = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
  struct Case {
    const char* name;
    int64_t size;
    std::vector<int64_t> capacities;
    int32_t hash_type;
    std::string hash_value;
    bool use_content_md5;
    std::string content_md5;
    int32_t policy;
    bool verify;
    veraz::Result expected;
  };
  const Case cases[] = {
      {"complete, nothing to verify", 11, {5, 6}, 0, "", false, "", 0, true, veraz::SUCCESSED},
      {"short", 11, {5, 5}, 0, md5_hello, false, "", 0, true, veraz::SLICE_DOWNLOAD_FAILED},
      {"md5 matches in upper case", 11, {11}, 0, "5EB63BBBE01EEED093CB22BB8F5ACDC3", false, "", 0, true, veraz::SUCCESSED},
      {"sha256 matches", 11, {11}, 3, sha256_hello, false, "", 0, true, veraz::SUCCESSED},
      {"sha256 differs", 11, {11}, 3, std::string(64, '0'), false, "", 0, true, veraz::HASH_VERIFY_NOT_PASS},
      {"unknown hash type", 11, {11}, 7, md5_hello, false, "", 0, true, veraz::CALCULATE_HASH_FAILED},
      {"no verify asked", 11, {11}, 3, std::string(64, '0'), false, "", 0, false, veraz::SUCCESSED},
      {"policy 1 skips known sizes", 11, {11}, 3, std::string(64, '0'), false, "", 1, true, veraz::SUCCESSED},
      {"policy 2 never verifies", 11, {11}, 3, std::string(64, '0'), false, "", 2, true, veraz::SUCCESSED},
      {"server md5 ignored by default", 11, {11}, 0, "", false, "00", 0, true, veraz::SUCCESSED},
      {"server md5 checked", 11, {11}, 0, "", true, "00", 0, true, veraz::HASH_VERIFY_NOT_PASS},
      {"server md5 matches", 11, {11}, 0, "", true, md5_hello, 0, true, veraz::SUCCESSED},
      {"unknown size, nothing to verify", -1, {11}, 0, "", false, "", 0, true, veraz::NOT_CLEARLY_RESULT},
      {"unknown size, digest passes", -1, {11}, 0, md5_hello, false, "", 1, true, veraz::SUCCESSED},
      {"unknown size, digest fails", -1, {11}, 0, "00", false, "", 0, true, veraz::HASH_VERIFY_NOT_PASS},
  };
  for (const Case& c : cases) {
    options.hash_type = c.hash_type;
    options.hash_value = c.hash_value;
    options.use_content_md5 = c.use_content_md5;
    options.hash_verify_policy = c.policy;
    md5 = c.content_md5;
    EXPECT_EQ(Check(c.size, c.capacities, c.verify), c.expected) << c.name;
  }
}

// UpdateIndexFile runs first so an index exists to be removed. A successful finish replaces the
// old target contents and leaves no temporary file, no index and no ".efdindex.tmp".
TEST_F(CompletionFixture, FinishingMovesACompleteFileOverTheTarget) {
  veraz_test::WriteFile(target, "old contents of the target");
  ASSERT_EQ(Check(11, {11}, false), veraz::SUCCESSED);
  ASSERT_TRUE(manager->UpdateIndexFile());
  EXPECT_EQ(manager->FinishDownload(true, nullptr), veraz::SUCCESSED);
  EXPECT_EQ(veraz_test::ReadFile(target), "hello world");
  EXPECT_FALSE(fs::exists(target + ".veraz"));
  EXPECT_FALSE(fs::exists(target + ".efdindex"));
  EXPECT_FALSE(fs::exists(target + ".efdindex.tmp"));
}

// CheckCompletion without verification passes, yet FinishDownload still rejects the zero hash. It
// then deletes the target, the temporary file and the index, so no resume can start from these
// bytes.
TEST_F(CompletionFixture, ABadDigestLeavesNothingThatCouldBeResumedAsGood) {
  options.hash_value = std::string(32, '0');
  ASSERT_EQ(Check(11, {11}, false), veraz::SUCCESSED);
  EXPECT_EQ(manager->FinishDownload(true, nullptr), veraz::HASH_VERIFY_NOT_PASS);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".veraz"));
  EXPECT_FALSE(fs::exists(target + ".efdindex"));
}

// No index was written beforehand, so FinishDownload writes one itself. It lists both slices and
// parses cleanly, and the temporary file stays for a later resume.
TEST_F(CompletionFixture, AnIncompleteFileStaysWithItsIndex) {
  ASSERT_EQ(Check(11, {5, 3}, false), veraz::SLICE_DOWNLOAD_FAILED);
  EXPECT_EQ(manager->FinishDownload(true, nullptr), veraz::SLICE_DOWNLOAD_FAILED);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(target + ".veraz"));
  const auto parsed = veraz::ParseIndex(veraz_test::ReadFile(target + ".efdindex"));
  ASSERT_EQ(parsed.result, veraz::SUCCESSED) << parsed.error;
  EXPECT_EQ(parsed.record.slices.size(), 2u);
}

}  // namespace
