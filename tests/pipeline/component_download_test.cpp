// Download orchestration against the local testbed with the real engine and the WinHTTP
// fallback: cache checks, MD5 checks, retries, fallback, the user's pause and stop, and
// downloads over connections that keep breaking.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "impl/component_download.h"
#include "impl/install_impl.h"
#include "task/error_codes.h"
#include "testbed/client/testbed.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/pipeline/pipeline_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_for.h"
#include "veraz/digest.h"
#include "veraz/options.h"
#include "veraz/result.h"

namespace pipeline_test {
namespace {

// Deterministic content that varies with position and seed; for example seed 'a' at i = 1 gives
// 'a' + 7, i.e. 'h'. A range served from the wrong offset therefore carries different bytes.
std::string Bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return bytes;
}

// The testbed serves a folder under the fake machine's root, and download_ works on
// machine_.config, so each test reads error codes, sub codes and details from there.
class ComponentDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_root_ = machine_.root() / "served";
    std::filesystem::create_directories(serve_root_);
    std::string error;
    // Start returns null on failure and puts the reason into error.
    testbed_ = testbed::Testbed::Start(serve_root_, &error);
    ASSERT_TRUE(testbed_) << error;
  }

  // A component served by the testbed at /files/<name>.7z with its right MD5.
  Component Serve(const std::string& name, std::size_t size, ComponentType type = ComponentType::kAndroid) {
    // The seed is the name's first letter, so name must not be empty; the MD5 is taken from the
    // very file the testbed serves, so the component is correct by construction unless a test
    // alters it.
    const std::string content = Bytes(size, name[0]);
    EXPECT_TRUE(testbed_->PutFile("/files/" + name + ".7z", content));
    Component component;
    component.name = name;
    component.type = type;
    component.size = size;
    component.url = testbed_->Url("/files/" + name + ".7z");
    component.md5 = veraz::FileDigest(serve_root_ / "files" / (name + ".7z"), veraz::HASH_MD5).value_or("");
    return component;
  }
  // ArchivePath gives the Windows path under kDownloadDirectory; Host maps it to the file on this
  // machine.
  std::filesystem::path ArchiveOf(const Component& component) {
    return Host(impl::ArchivePath(kDownloadDirectory, component));
  }
  int RequestsFor(const std::string& path) {
    int count = 0;
    // A request without a recorded path counts as no match.
    for (const auto& request : testbed_->Requests()) count += request.value("path", "") == path ? 1 : 0;
    return count;
  }
  // Body bytes the testbed sent for `path`, over every request.
  std::uint64_t BytesServed(const std::string& path) {
    // Sums bytes_sent over every request for the path, taking 0 where absent, so tests can prove
    // that received bytes are not fetched again.
    std::uint64_t bytes = 0;
    for (const auto& request : testbed_->Requests()) {
      if (request.value("path", "") == path) bytes += request.value("bytes_sent", std::uint64_t{0});
    }
    return bytes;
  }

  // The engine's retry pauses would add half a minute to every test that uses them all.
  support::ScopedEnv no_pauses_{"VANTREL_TIME_SCALE", "0"};
  Machine machine_;
  std::filesystem::path serve_root_;
  std::unique_ptr<testbed::Testbed> testbed_;
  // Built from machine_.config, so it must stay declared after machine_, which is constructed
  // first.
  impl::ComponentDownload download_{machine_.config};
};

TEST_F(ComponentDownloadTest, DownloadsEveryArchiveAndChecksItsMd5) {
  const std::vector<Component> components{Serve("alpha", 300000), Serve("beta", 5000, ComponentType::kStore)};
  RecordingDownloadHost host(components);
  ASSERT_FALSE(download_.CheckComponentCache(host));
  ASSERT_TRUE(download_.Download(host));

  for (const auto& component : components) {
    EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  }
  // The sum of the listed sizes, 300000 + 5000.
  EXPECT_EQ(host.completed, 305000U);
  EXPECT_EQ(host.finished, 1);
  EXPECT_EQ(machine_.config.error_code, 0);
  EXPECT_TRUE(machine_.config.Detail().current_component.empty());

  // Present and correct now: the cache check finds them and nothing is fetched again.
  const int fetched = RequestsFor("/files/alpha.7z");
  // A second cache check with a fresh host finds both archives and sends no request, since the
  // count for alpha is unchanged.
  RecordingDownloadHost again(components);
  EXPECT_TRUE(download_.CheckComponentCache(again));
  EXPECT_EQ(RequestsFor("/files/alpha.7z"), fetched);

  const std::string log = machine_.Log();
  // The log must show both downloads in order, with alpha fetched on its first attempt, and then
  // the cache check finding alpha.
  EXPECT_TRUE(InOrder(log, {"start download alpha", "download 1 times, result 0", "download success alpha",
                            "start download beta", "download success beta", "alpha.7z already download md5 " +
                                                                                components[0].md5}))
      << log;
}

// present and correct describe the other archive on disk, upper_case_md5 turns its expected digest
// to capitals, result is what the cache check returns, and kept whether that file remains.
struct CacheCase {
  const char* what;
  bool present;
  bool correct;
  bool upper_case_md5;
  bool result;
  bool kept;
};

class CacheTable : public ComponentDownloadTest, public ::testing::WithParamInterface<CacheCase> {};

// good is always present and right, so the result turns on other: a wrong file is deleted, a
// missing one makes the check false, and a digest in capitals still matches.
TEST_P(CacheTable, KeepsOnlyCorrectArchives) {
  const CacheCase& c = GetParam();
  Component good = Serve("good", 2000);
  Component other = Serve("other", 1000);
  if (c.upper_case_md5) std::transform(other.md5.begin(), other.md5.end(), other.md5.begin(), ::toupper);
  std::filesystem::create_directories(Host(kDownloadDirectory));
  std::filesystem::copy_file(serve_root_ / "files" / "good.7z", ArchiveOf(good));
  if (c.present) {
    std::ofstream(ArchiveOf(other), std::ios::binary)
        << (c.correct ? ReadFile(serve_root_ / "files" / "other.7z") : std::string("damaged"));
  }
  RecordingDownloadHost host({good, other});
  EXPECT_EQ(download_.CheckComponentCache(host), c.result);
  EXPECT_EQ(std::filesystem::exists(ArchiveOf(other)), c.kept);
  EXPECT_TRUE(std::filesystem::exists(ArchiveOf(good)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheTable,
                         ::testing::Values(CacheCase{"correct", true, true, false, true, true},
                                           CacheCase{"correct, digest in capitals", true, true, true, true, true},
                                           CacheCase{"wrong digest", true, false, false, false, false},
                                           CacheCase{"missing", false, false, false, false, false}));

TEST_F(ComponentDownloadTest, WrongMd5AfterDownloadIsKeptForTheNextCacheCheck) {
  Component component = Serve("gamma", 4000);
  const std::string real_md5 = component.md5;
  // An expected digest of zeros that the served bytes do not have.
  component.md5 = std::string(32, '0');
  RecordingDownloadHost host({component});
  EXPECT_FALSE(download_.Download(host));

  // The failure is kErrorMd5 with sub code 1, and the detail records the URL and the digest
  // actually found.
  EXPECT_EQ(machine_.config.error_code, task::kErrorMd5);
  EXPECT_EQ(machine_.config.sub_codes[0], 1);
  EXPECT_EQ(machine_.config.Detail().failing_item, component.url);
  EXPECT_EQ(machine_.config.Detail().failing_item_md5, real_md5);
  // The wrong archive stays after the download; the next cache check deletes it and logs both
  // digests.
  EXPECT_TRUE(std::filesystem::exists(ArchiveOf(component)));
  EXPECT_EQ(host.finished, 0);

  EXPECT_FALSE(download_.CheckComponentCache(host));
  EXPECT_FALSE(std::filesystem::exists(ArchiveOf(component)));
  EXPECT_NE(machine_.Log().find("compare md5 fail, local md5 " + real_md5 + ", expect md5 " + component.md5),
            std::string::npos);
}

// The HEAD rule makes every engine attempt fail; the log shows fifteen attempts and no sixteenth,
// then the curl error, and the fallback's GET succeeds without a WinHTTP error.
TEST_F(ComponentDownloadTest, EngineFailingEveryAttemptFallsBackToWinHttp) {
  const Component component = Serve("delta", 3000);
  // The engine learns the size with HEAD first; the fallback only sends GET.
  ASSERT_TRUE(testbed_->SetFault("/files/delta.7z", {{"method", "HEAD"}, {"status", 500}}));
  RecordingDownloadHost host({component});
  ASSERT_TRUE(download_.Download(host)) << machine_.Log();

  EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  EXPECT_EQ(machine_.config.error_code, 0);
  EXPECT_EQ(machine_.config.sub_codes[0], 0);
  const std::string log = machine_.Log();
  EXPECT_NE(log.find("download 15 times, result "), std::string::npos) << log;
  EXPECT_EQ(log.find("download 16 times"), std::string::npos);
  EXPECT_NE(log.find("curl download error, code: "), std::string::npos);
  EXPECT_EQ(log.find("winhttp download error"), std::string::npos);
  EXPECT_NE(log.find("download success delta"), std::string::npos);
}

// Names of everything in the download folder.
std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Host(kDownloadDirectory), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ComponentDownloadTest, AFallbackAfterFailedAttemptsLeavesOnlyTheArchive) {
  const Component component = Serve("theta", 300000);
  // Every ranged answer carries other bytes than asked for, so every engine attempt
  // fails after making its files; the fallback asks for the whole file and gets it.
  ASSERT_TRUE(testbed_->SetFault("/files/theta.7z", {{"method", "GET"}, {"range_shift", 10}}));
  RecordingDownloadHost host({component});
  ASSERT_TRUE(download_.Download(host)) << machine_.Log();
  EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  EXPECT_NE(machine_.Log().find("curl download error, code: " + std::to_string(veraz::SLICE_DOWNLOAD_FAILED)),
            std::string::npos);
  // The failed engine attempts leave none of their files behind, only the archive.
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"theta.7z"});
}

// The engine fails at its HEAD, and the fallback's GET is cut after 100000 bytes every time, so
// the download fails with kErrorDownload and nothing is left in the folder.
TEST_F(ComponentDownloadTest, ACutOffFallbackLeavesNoArchive) {
  const Component component = Serve("iota", 300000);
  ASSERT_TRUE(testbed_->SetFault("/files/iota.7z", {{"method", "HEAD"}, {"status", 500}}));
  ASSERT_TRUE(testbed_->SetFault("/files/iota.7z", {{"method", "GET"}, {"reset_after_bytes", 100000}}));
  RecordingDownloadHost host({component});
  EXPECT_FALSE(download_.Download(host));
  EXPECT_EQ(machine_.config.error_code, task::kErrorDownload);
  EXPECT_NE(machine_.Log().find("winhttp download error"), std::string::npos);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{}) << "nothing that looks like an archive";
}

// Download on a thread of its own, for tests that act on it meanwhile as the user does.
class BackgroundDownload {
 public:
  // The thread starts in the constructor and stores result_ before done_, so a reader that sees
  // done_ also sees the result; the destructor joins, so the run must be stopped or resumed before
  // it goes out of scope.
  BackgroundDownload(impl::ComponentDownload& download, RecordingDownloadHost& host)
      : thread_([this, &download, &host] {
          result_ = download.Download(host);
          done_ = true;
        }) {}
  ~BackgroundDownload() { thread_.join(); }
  bool done() const { return done_; }
  // The result once it ended within `limit`; nullopt while it still runs.
  std::optional<bool> Result(std::chrono::milliseconds limit) {
    // WaitFor polls until done_ is set or the limit passes.
    if (!support::WaitFor([this] { return done_.load(); }, limit)) return std::nullopt;
    return result_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> result_{false};
  std::thread thread_;
};

// Bound for a resumed download to finish; the stop case uses a shorter 10 s bound.
constexpr std::chrono::seconds kFinishBound{60};

// Where in the download the user's pause lands.
struct PauseCase {
  const char* name;
  std::vector<nlohmann::json> faults;  // on the archive's path, before the slow GET
  int pause_after_ms;                  // after the download began; -1: before it begins
};

// Each case pairs where the pause lands with whether the user then stops (true) or resumes.
class UserPauseTable : public ComponentDownloadTest,
                       public ::testing::WithParamInterface<std::tuple<PauseCase, bool>> {};

// A paused download stays paused however long the user takes, whatever it was doing when
// the pause came; a resume finishes it and a stop ends it promptly.
TEST_P(UserPauseTable, HoldsUntilTheUserResumesOrStops) {
  const auto& [c, stop] = GetParam();
  const Component component = Serve("pause", 300000);
  // The case's rules are added before the slow-GET rule.
  for (const auto& fault : c.faults) ASSERT_TRUE(testbed_->SetFault("/files/pause.7z", fault));
  // About two seconds of transfer unpaused.
  ASSERT_TRUE(testbed_->SetFault("/files/pause.7z", {{"method", "GET"}, {"rate_bytes_per_sec", 150000}}));
  RecordingDownloadHost host({component});

  // A negative delay pauses before the thread starts, so the job begins paused.
  if (c.pause_after_ms < 0) download_.Pause();
  std::optional<bool> result;
  {
    // The inner scope makes the destructor join before the log is read.
    BackgroundDownload run(download_, host);
    if (c.pause_after_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_after_ms));
      download_.Pause();
    }
    // Long enough for the whole download had the pause not held.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_FALSE(run.done()) << "the download went on while paused\n" << machine_.Log();
    EXPECT_GT(host.paused_checks, 0) << "the held download offers its pause for publishing";
    if (stop) {
      download_.Stop();
      result = run.Result(std::chrono::seconds(10));
      ASSERT_TRUE(result.has_value()) << "a stop ends a paused download promptly";
    } else {
      download_.Resume();
      result = run.Result(kFinishBound);
      ASSERT_TRUE(result.has_value()) << "the resumed download never finished";
    }
  }
  const std::string log = machine_.Log();
  if (stop) {
    EXPECT_FALSE(*result);
    EXPECT_EQ(machine_.config.error_code, task::kErrorCancelled);
    // A stop is not a transport failure: no curl error is logged and the fallback is not tried.
    EXPECT_EQ(log.find("curl download error"), std::string::npos) << log;
  } else {
    EXPECT_TRUE(*result) << log;
    EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  }
  EXPECT_EQ(log.find("resume veraz"), std::string::npos) << log;
}

// Three landing points times stop or resume give six tests; between attempts, the first HEAD fails
// at 600 ms, after the pause at 300 ms, so the pause is in force when the next attempt would
// start.
INSTANTIATE_TEST_SUITE_P(
    WhereThePauseLands, UserPauseTable,
    ::testing::Combine(
        ::testing::Values(PauseCase{"BeforeTheDownloadBegins", {}, -1},
                          PauseCase{"WhileTheEngineLearnsTheSize",
                                    {{{"method", "HEAD"}, {"delay_ms", 1500}, {"times", 1}}},
                                    300},
                          PauseCase{"BetweenTwoEngineAttempts",
                                    {{{"method", "HEAD"}, {"delay_ms", 600}, {"status", 500}, {"times", 1}}},
                                    300}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "ThenStop" : "ThenResume");
    });

TEST_F(ComponentDownloadTest, ZeroReportsWhileTheUserHoldsTheJobAreNoStall) {
  const Component component = Serve("held", 300000);
  ASSERT_TRUE(testbed_->SetFault("/files/held.7z", {{"method", "GET"}, {"rate_bytes_per_sec", 150000}}));
  RecordingDownloadHost host({component});
  std::optional<bool> result;
  {
    BackgroundDownload run(download_, host);
    // A relay means the engine reported progress, so the job is running before the pause.
    ASSERT_TRUE(support::WaitFor([&] { return !host.Relays().empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(download_.Pause());
    ASSERT_TRUE(support::WaitFor([&] { return host.paused_checks > 0; }, std::chrono::seconds(30)))
        << "the held job's report asks to publish the pause";
    // More than two minutes of a paused job's reports: enough for three soft recoveries
    // and a restart, were they counted as a stall.
    for (int i = 0; i < 130; ++i) download_.Watchdog()(0);
    // Gives the held job three seconds in which it could have moved on if the pause had not held.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(run.done()) << "the download went on while paused";
    // The 130 zero reports sent while paused were not counted: no zero count and no stall
    // percentage built up.
    EXPECT_EQ(download_.Watchdog().ZeroCount(), 0);
    EXPECT_DOUBLE_EQ(download_.Watchdog().StallPercent(), 0) << "no creep while paused";
    download_.Resume();
    result = run.Result(kFinishBound);
  }
  ASSERT_TRUE(result.has_value());
  const std::string log = machine_.Log();
  EXPECT_TRUE(*result) << log;
  // No recovery, restart or second attempt happened after the resume.
  EXPECT_EQ(log.find("resume veraz"), std::string::npos) << log;
  EXPECT_EQ(log.find("restart veraz"), std::string::npos) << log;
  EXPECT_EQ(log.find("download 2 times"), std::string::npos) << log;
  EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
}

// The listed size drives the progress; the MD5 says whether the archive is right.
TEST_F(ComponentDownloadTest, AnArchiveLongerThanListedWithItsMd5Installs) {
  struct Case {
    const char* what;
    nlohmann::json fault;
  };
  const Case cases[] = {
      {"through the engine", nlohmann::json::object()},
      {"through the fallback", {{"method", "HEAD"}, {"status", 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset and the folder removal give each case a fresh start, with no rule and no archive.
    ASSERT_TRUE(testbed_->Reset());
    std::filesystem::remove_all(Host(kDownloadDirectory));
    Component component = Serve("lambda", 300000);
    // The listed size is 299000 but 300000 bytes arrive; the bound is twice the listed size,
    // 598000, so the body is accepted and the MD5 decides.
    component.size -= 1000;
    if (!c.fault.empty()) {
      ASSERT_TRUE(testbed_->SetFault("/files/lambda.7z", c.fault));
    }
    RecordingDownloadHost host({component});
    // The config is shared across cases, so the previous case's code is cleared.
    machine_.config.error_code = 0;
    EXPECT_TRUE(download_.Download(host)) << machine_.Log();
    EXPECT_EQ(machine_.config.error_code, 0);
    EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  }
}

TEST_F(ComponentDownloadTest, ConnectionsCutEveryFewMiBStillFinishFetchingLittleTwice) {
  constexpr std::size_t kSize = 8u << 20;
  const Component component = Serve("mu", kSize);
  // Every GET is cut after 2 MiB of the 8 MiB, so finishing needs several attempts that go on from
  // where the previous one stopped.
  ASSERT_TRUE(testbed_->SetFault("/files/mu.7z", {{"method", "GET"}, {"reset_after_bytes", 2u << 20}}));
  RecordingDownloadHost host({component});
  ASSERT_TRUE(download_.Download(host)) << machine_.Log();
  EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  const std::uint64_t served = BytesServed("/files/mu.7z");
  // At most 12 MiB served in total shows the partial bytes are kept; the log shows no fallback,
  // and only the archive remains.
  EXPECT_LE(served, kSize * 3 / 2) << "what the cut connections delivered is kept across attempts";
  EXPECT_EQ(machine_.Log().find("curl download error"), std::string::npos) << "no fallback from zero";
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"mu.7z"});
}

TEST_F(ComponentDownloadTest, AFailedDownloadKeepsWhatArrivedForTheNextRun) {
  constexpr std::size_t kSize = 4u << 20;
  constexpr std::uint64_t kFirst = 1u << 20;
  const Component component = Serve("nu", kSize);
  // One answer cut after 1 MiB, then every GET refused: the engine and the fallback fail.
  ASSERT_TRUE(testbed_->SetFault("/files/nu.7z", {{"method", "GET"}, {"reset_after_bytes", kFirst}, {"times", 1}}));
  // This rule applies once the one-time cut is used up, so every later GET, the fallback's
  // included, gets a 500.
  ASSERT_TRUE(testbed_->SetFault("/files/nu.7z", {{"method", "GET"}, {"status", 500}}));
  {
    RecordingDownloadHost host({component});
    ASSERT_FALSE(download_.Download(host));
    EXPECT_EQ(machine_.config.error_code, task::kErrorDownload);
    EXPECT_NE(machine_.Log().find("winhttp download error"), std::string::npos);
  }
  // The failed run leaves no file under the archive's name, even though the bytes it received are
  // kept.
  EXPECT_FALSE(std::filesystem::exists(ArchiveOf(component)));
  const std::uint64_t first_run = BytesServed("/files/nu.7z");

  // The next run goes on from the bytes the first one received.
  ASSERT_TRUE(testbed_->ClearFaults("/files/nu.7z"));
  // A fresh object over the same config, so only the files on disk carry over from the first run.
  impl::ComponentDownload next_run(machine_.config);
  RecordingDownloadHost host({component});
  machine_.config.error_code = 0;
  ASSERT_TRUE(next_run.Download(host)) << machine_.Log();
  EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
  // Allows the 3 MiB still missing plus 64 KiB of overlap; anything more means the second run
  // started over.
  EXPECT_LE(BytesServed("/files/nu.7z") - first_run, kSize - kFirst + (64u << 10)) << "fetched again from zero";
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"nu.7z"});
}

// Both bodies are 16 MiB against a listed 100000, whose bound is 200000; each transport stops at
// that bound, and no file in the folder exceeds it.
TEST_F(ComponentDownloadTest, NoTransferWritesPastTwiceTheListedSize) {
  struct Case {
    const char* name;
    nlohmann::json fault;
  };
  const Case cases[] = {
      {"a body of unknown length that does not end", {{"huge_body_bytes", 16 << 20}, {"unsized", true}}},
      {"a body announced larger than listed", {{"huge_body_bytes", 16 << 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testbed_->Reset());
    std::filesystem::remove_all(Host(kDownloadDirectory));
    Component component = Serve("kappa", 100000);
    ASSERT_TRUE(testbed_->SetFault("/files/kappa.7z", c.fault));
    RecordingDownloadHost host({component});
    machine_.config.error_code = 0;
    EXPECT_FALSE(download_.Download(host));
    EXPECT_EQ(machine_.config.error_code, task::kErrorDownload);
    EXPECT_EQ(machine_.config.sub_codes[1], 223) << "the fallback refused the body as too large";
    EXPECT_FALSE(std::filesystem::exists(ArchiveOf(component)));
    for (const auto& name : FolderNames()) {
      EXPECT_LE(std::filesystem::file_size(Host(kDownloadDirectory) / name), 200000u) << name;
    }
  }
}

// Nothing is served at this path, so both transports fail: sub code 0 holds the engine's code,
// neither 0 nor CANCELED, and sub code 2 holds the fallback's 404.
TEST_F(ComponentDownloadTest, BothTransportsFailingGiveCode2WithTheirDetail) {
  Component component;
  component.name = "missing";
  component.url = testbed_->Url("/files/missing.7z");
  component.md5 = std::string(32, 'a');
  RecordingDownloadHost host({component});
  EXPECT_FALSE(download_.Download(host));

  EXPECT_EQ(machine_.config.error_code, task::kErrorDownload);
  EXPECT_NE(machine_.config.sub_codes[0], 0);
  EXPECT_NE(machine_.config.sub_codes[0], veraz::CANCELED);
  EXPECT_EQ(machine_.config.sub_codes[2], 404);
  EXPECT_FALSE(std::filesystem::exists(ArchiveOf(component)));
  const std::string log = machine_.Log();
  // The engine logs one line per attempt, exactly kEngineAttempts of them.
  EXPECT_EQ(Count(log, " times, result "), impl::ComponentDownload::kEngineAttempts) << log;
  EXPECT_NE(log.find("curl download error, code: " + std::to_string(machine_.config.sub_codes[0].load())),
            std::string::npos);
  EXPECT_NE(log.find("winhttp download error, httpcode 404, errorcode "), std::string::npos) << log;
}

TEST_F(ComponentDownloadTest, StopDuringTheEngineJobEndsWith102AndNoFurtherAttempt) {
  const Component component = Serve("epsilon", 400000);
  // The GET stalls for 60 s after 1000 bytes, so only the stop can end the job in time.
  ASSERT_TRUE(testbed_->SetFault("/files/epsilon.7z",
                                 {{"method", "GET"}, {"stall_after_bytes", 1000}, {"stall_ms", 60000}}));
  RecordingDownloadHost host({component});
  std::thread stopper([&] {
    // The engine's progress reports show the job runs.
    while (host.Relays().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Waiting for a relay makes sure the stop lands inside a running engine job, not before it.
    download_.Stop();
  });
  EXPECT_FALSE(download_.Download(host));
  stopper.join();

  EXPECT_EQ(machine_.config.error_code, task::kErrorCancelled);
  const std::string log = machine_.Log();
  // The first attempt's result is logged, then no second attempt and no fallback follow.
  EXPECT_NE(log.find("download 1 times, result 12"), std::string::npos) << log;
  EXPECT_EQ(log.find("download 2 times"), std::string::npos) << log;
  EXPECT_EQ(log.find("curl download error"), std::string::npos) << log;
}

// The engine gives up at its HEAD, so the stalled GET belongs to the fallback, and the 45 s bound
// lies below the 60 s stall, so only the stop can end it in time.
TEST_F(ComponentDownloadTest, StopDuringTheFallbackEndsItWith102) {
  const Component component = Serve("kappa", 400000);
  ASSERT_TRUE(testbed_->SetFault("/files/kappa.7z", {{"method", "HEAD"}, {"status", 500}}));
  ASSERT_TRUE(testbed_->SetFault("/files/kappa.7z",
                                 {{"method", "GET"}, {"stall_after_bytes", 1000}, {"stall_ms", 60000}}));
  RecordingDownloadHost host({component});
  std::thread stopper([&] {
    // Only the fallback sends GET here: the engine gives up at its HEAD.
    support::WaitFor(
        [&] {
          for (const auto& request : testbed_->Requests()) {
            if (request.value("method", "") == "GET") return true;
          }
          return false;
        },
        std::chrono::seconds(60));
    // Gives the fallback time to reach its held read before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    download_.Stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(download_.Download(host));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45)) << "the held fallback was not ended";
  EXPECT_EQ(machine_.config.error_code, task::kErrorCancelled);
  EXPECT_EQ(machine_.Log().find("winhttp download error"), std::string::npos) << machine_.Log();
  EXPECT_FALSE(std::filesystem::exists(ArchiveOf(component)));
}

// One GET stalls for 1.5 s after 1000 bytes and then continues; the user thread pauses at the
// first relay, waits until the pause is published, then resumes.
TEST_F(ComponentDownloadTest, PauseIsPublishedOnceTheJobHoldsAndResumeFinishesIt) {
  const Component component = Serve("eta", 200000);
  ASSERT_TRUE(testbed_->SetFault("/files/eta.7z", {{"method", "GET"},
                                                   {"stall_after_bytes", 1000},
                                                   {"stall_ms", 1500},
                                                   {"stall_then", "continue"},
                                                   {"times", 1}}));
  RecordingDownloadHost host({component});
  std::atomic<bool> paused{false};
  std::thread user([&] {
    // One deadline bounds both waits, so the user thread always reaches Resume and cannot hang the
    // test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host.Relays().empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    paused = download_.Pause();
    while (host.paused_checks == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    download_.Resume();
  });
  const bool done = download_.Download(host);
  user.join();
  EXPECT_TRUE(paused);
  EXPECT_GT(host.paused_checks, 0) << "the engine's report of the held job asks to publish the pause";
  EXPECT_TRUE(done) << machine_.Log();
  EXPECT_EQ(veraz::FileDigest(ArchiveOf(component), veraz::HASH_MD5).value_or(""), component.md5);
}

// With the host already in the stopped state, the download fails as cancelled and sends no
// request.
TEST_F(ComponentDownloadTest, StoppedBeforeTheDownloadFetchesNothing) {
  const Component component = Serve("zeta", 1000);
  RecordingDownloadHost host({component});
  host.control = impl::kControlStopped;
  EXPECT_FALSE(download_.Download(host));
  EXPECT_EQ(machine_.config.error_code, task::kErrorCancelled);
  EXPECT_EQ(RequestsFor("/files/zeta.7z"), 0);
}

// A count below 1 becomes 1, counts from 1 to 100 are kept, and counts above 100 give no value.
TEST(DownloadRules, ThreadNumberTable) {
  const std::vector<std::pair<long, std::optional<int>>> cases{
      {-3, 1}, {0, 1}, {1, 1}, {2, 2}, {64, 64}, {100, 100}, {101, std::nullopt}, {4096, std::nullopt}};
  for (const auto& [threads, expected] : cases) EXPECT_EQ(impl::DownloadThreadNumber(threads), expected) << threads;
}

// The bound is twice the listed size, capped at the largest int64; 0 falls back to the engine's
// default, and since kLargest is odd, doubling kLargest / 2 gives kLargest - 1 while one more is
// capped.
TEST(DownloadRules, ArchiveSizeBoundTable) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::uint64_t, std::int64_t>> cases{
      {0, veraz::kDefaultMaxFileSize},
      {1, 2},
      {100000, 200000},
      {std::uint64_t{kLargest / 2}, kLargest - 1},
      {std::uint64_t{kLargest / 2} + 1, kLargest},
      {std::uint64_t{kLargest}, kLargest},
      {std::numeric_limits<std::uint64_t>::max(), kLargest},
  };
  for (const auto& [listed, bound] : cases) EXPECT_EQ(impl::ArchiveSizeBound(listed), bound) << listed;
}

TEST(DownloadRules, ArchivePathJoinsWithABackslash) {
  Component component;
  component.name = "store";
  // The archive name is the component name plus .7z, joined with a backslash.
  EXPECT_EQ(impl::ArchivePath("D:\\dl", component), "D:\\dl\\store.7z");
}

}  // namespace
}  // namespace pipeline_test
