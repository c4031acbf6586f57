// Stop, pause, resume and resume-after-crash, end to end against the testbed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <numeric>
#include <thread>

#include "engine_fixture.h"
#include "veraz/digest.h"
#include "veraz/index_file.h"

// posix_spawn takes the environment explicitly, so the kill test reads the inherited one through
// environ and passes a modified copy.
extern char** environ;

namespace veraz_test {
namespace {

using nlohmann::json;

// Returns the SHA-256 hex text of the bytes, or an empty string if the digest fails.
std::string Sha256(const std::string& bytes) { return veraz::Digest(bytes, veraz::HASH_SHA256).value_or(""); }

// Sums the capacity of every slice in an index record, which is the byte count the index says is
// already on disk; a record with no slices gives 0.
int64_t IndexedBytes(const veraz::IndexRecord& record) {
  int64_t sum = 0;
  for (const auto& s : record.slices) sum += s.capacity;
  return sum;
}

// Adds helpers to EngineTest for interrupting a job part way, reading its index file, ending a
// paused job, and listing the Range headers the testbed saw.
class ControlTest : public EngineTest {
 public:
  // Leaves an interrupted job: a rate-limited download stopped once `line` was logged
  // and the testbed has seen `gets` GET requests. Waiting for the server keeps the
  // stopped job's last request from being recorded after the next reset.
  // With `received` set, the stop also waits until the job reports more bytes than that.
  veraz::Result Interrupt(const std::string& url, const std::string& path, const std::string& line, size_t gets = 2,
                          int64_t received = -1) {
    // Limiting GETs to 200000 bytes per second keeps the transfer slow enough that the stop lands
    // while slices are still running.
    Fault(path, {{"rate_bytes_per_sec", 200000}, {"method", "GET"}});
    auto future = Start(url);
    EXPECT_TRUE(log_.WaitFor(line)) << line;
    // Polls every 10 ms for at most 1000 rounds, about 10 s; if the count is still short, the
    // EXPECT below reports it instead of hanging.
    for (int i = 0; i < 1000 && Requests(path, "GET").size() < gets; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Requests(path, "GET").size(), gets);
    if (received >= 0) {
      EXPECT_TRUE(log_.WaitForProgressAbove(received));
    }
    // After stop, future.get blocks until the job has ended and returns its result, which the
    // callers assert is CANCELED.
    engine_.stop();
    return future.get();
  }
  veraz::IndexRecord Index() {
    // The index sits beside the target with the .efdindex suffix; a parse failure is reported
    // together with its error text, and the parsed record is returned in either case.
    const auto parsed = veraz::ParseIndex(ReadFile(target_ + ".efdindex"));
    EXPECT_EQ(parsed.result, veraz::SUCCESSED) << parsed.error;
    return parsed.record;
  }
  // Ends a paused job: a stop cancels it; a resume (the server well again) finishes it.
  void EndPause(const std::shared_future<veraz::Result>& future, bool then_stop, const std::string& path,
                const std::string& content) {
    if (then_stop) {
      engine_.stop();
      EXPECT_EQ(future.get(), veraz::CANCELED);
      return;
    }
    // The fault is cleared before the resume so the rest of the transfer runs at full speed and
    // the job can finish.
    ASSERT_TRUE(bed().ClearFaults(path));
    engine_.resume();
    EXPECT_EQ(future.get(), veraz::SUCCESSED);
    EXPECT_EQ(ReadFile(target_), content);
  }
  std::vector<std::string> Ranges(const std::string& path) {
    std::vector<std::string> out;
    // Gives one entry per GET, in the order the testbed recorded them.
    for (const auto& r : Requests(path, "GET")) out.push_back(Header(r, "range"));
    return out;
  }
};

TEST_F(ControlTest, StopDuringTheProbeCancelsWithoutFiles) {
  const std::string url = Put("/slow-head.bin", "data");
  // A 20 s HEAD delay holds the job inside the size probe; a stop there must end it with a single
  // CANCELED result, no probe retry, and neither companion file created.
  Fault("/slow-head.bin", {{"delay_ms", 20000}, {"method", "HEAD"}});
  auto future = Start(url);
  ASSERT_TRUE(log_.WaitFor("Fetching file size...\n"));
  engine_.stop();
  EXPECT_EQ(future.get(), veraz::CANCELED);
  EXPECT_EQ(log_.results, std::vector<veraz::Result>{veraz::CANCELED});
  EXPECT_FALSE(log_.Has("Fetching file size failed, retry...\n"));
  EXPECT_FALSE(Exists(".veraz"));
  EXPECT_FALSE(Exists(".efdindex"));
  EXPECT_FALSE(engine_.running());
}

TEST_F(ControlTest, StopDuringTransferKeepsFilesByInterruptedSlicePolicy) {
  const std::string content = RandomBytes(400000, 21);
  // Both interrupted-slice policies run through the same checks: for either value an interrupted
  // slice keeps a nonzero count, and the resume continues from it.
  for (int32_t policy : {0, 1}) {
    SCOPED_TRACE(policy);
    // Each round starts from a clean testbed, no out directory and empty logs, so state left by
    // the other policy cannot satisfy the checks.
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    log_.lines.clear();
    log_.results.clear();
    const std::string url = Put("/stop.bin", content);
    // Policy 2 with value 4 gives four slices; for 400000 bytes each holds 100000, so slice 1 is
    // bytes 0-99999 and slice 2 is 100000-199999.
    ASSERT_EQ(engine_.set_slice_policy(2, 4), veraz::SUCCESSED);
    engine_.set_interrupted_slice_policy(policy);
    {
      std::lock_guard lock(log_.mutex);
      log_.progress.clear();
    }
    // Slice 1 finishes, slice 2 has received bytes when the stop comes.
    ASSERT_EQ(Interrupt(url, "/stop.bin", "Slice<2> start downloading.\n", 2, 100000), veraz::CANCELED);
    EXPECT_EQ(log_.results, std::vector<veraz::Result>{veraz::CANCELED});
    EXPECT_TRUE(Exists(".veraz"));
    // The stopped job must not have produced the final target file, only its companions.
    EXPECT_FALSE(Exists(""));
    const auto index = Index();
    ASSERT_EQ(index.slices.size(), 4u);
    EXPECT_EQ(index.slices[0].capacity, 100000) << "a finished slice keeps its bytes";
    EXPECT_EQ(index.slices[2].capacity, 0);
    EXPECT_EQ(index.slices[3].capacity, 0);
    const int64_t kept = index.slices[1].capacity;
    EXPECT_GT(kept, 0) << "an interrupted slice keeps what it received";
    // The next job fetches only what the index does not hold.
    ASSERT_TRUE(bed().Reset());
    EXPECT_EQ(Run(url), veraz::SUCCESSED);
    EXPECT_EQ(ReadFile(target_), content);
    // Worked case: if slice 2 kept 30000 bytes, the resume asks for bytes=130000-199999 and then
    // slices 3 and 4 whole; slice 1 is never requested again.
    EXPECT_EQ(Ranges("/stop.bin"), (std::vector<std::string>{"bytes=" + std::to_string(100000 + kept) + "-199999",
                                                             "bytes=200000-299999", "bytes=300000-399999"}));
  }
}

// Stopping from inside the verbose callback, at the line announcing the hash, interrupts the
// digest after every byte has arrived rather than interrupting the transfer.
TEST_F(ControlTest, StopDuringTheDigestCancelsAndTheNextJobOnlyVerifies) {
  const std::string content = RandomBytes(4 << 20, 33);
  const std::string url = Put("/digest.bin", content);
  // A local engine lets the verbose callback capture it and call stop on the very job it is
  // logging.
  veraz::Veraz engine;
  engine.set_hash_type(veraz::HASH_SHA256);
  engine.set_hash_value(Sha256(content));
  engine.set_verbose_functor([&](const std::string& line) {
    log_.Line(line);
    if (line == "Start calculate temp file hash.\n") engine.stop();
  });
  std::atomic<int> calls{0};
  // The result callback must run exactly once, even for a job cancelled during the hash.
  EXPECT_EQ(engine.start(url, target_, [&](veraz::Result) { ++calls; }).get(), veraz::CANCELED);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(log_.Has("Calculate temp file hash failed.\n"));
  EXPECT_TRUE(Exists(".veraz"));
  // The index already counts every byte as received, so the next job has nothing left to fetch.
  EXPECT_EQ(IndexedBytes(Index()), static_cast<int64_t>(content.size()));

  ASSERT_TRUE(bed().Reset());
  engine.set_verbose_functor([&](const std::string& line) { log_.Line(line); });
  EXPECT_EQ(engine.start(url, target_).get(), veraz::SUCCESSED);
  EXPECT_TRUE(log_.Has("All of slices have been downloaded.\n"));
  EXPECT_TRUE(log_.Has("Hash check passed.\n"));
  // No GET at all: the second job reuses the temporary file as it is and only hashes it.
  EXPECT_TRUE(Requests("/digest.bin", "GET").empty());
  EXPECT_EQ(ReadFile(target_), content);
}

TEST_F(ControlTest, PauseHoldsTheTransferUntilResumeOrStop) {
  const std::string content = RandomBytes(600000, 9);
  const std::string url = Put("/pause.bin", content);
  // The same pause is ended two ways: first by a resume after clearing the fault, then by a stop.
  for (bool then_stop : {false, true}) {
    SCOPED_TRACE(then_stop ? "stop while paused" : "resume");
    std::filesystem::remove_all(downloads_.path() / "out");
    ASSERT_TRUE(bed().Reset());
    Fault("/pause.bin", {{"rate_bytes_per_sec", 300000}, {"method", "GET"}});
    {
      std::lock_guard lock(log_.mutex);
      log_.progress.clear();
    }
    auto future = Start(url);
    // The pause is issued only once a progress report shows received bytes, so the job is known to
    // be in transfer.
    ASSERT_TRUE(log_.WaitForProgressAbove(0));
    engine_.pause();
    // Two reports taken after the pause settled must agree: nothing is received.
    size_t seen = 0;
    {
      std::lock_guard lock(log_.mutex);
      seen = log_.progress.size();
    }
    auto wait_reports = [&](size_t n) {
      std::unique_lock lock(log_.mutex);
      // Blocks until the log holds at least n progress reports, then returns the received count of
      // the newest one.
      log_.cv.wait(lock, [&] { return log_.progress.size() >= n; });
      return log_.progress.back().second;
    };
    const int64_t first = wait_reports(seen + 2);
    const int64_t second = wait_reports(seen + 3);
    EXPECT_EQ(first, second);
    // Staying below the full size shows that the two reports agree because of the pause, not
    // because the job had finished.
    EXPECT_LT(second, static_cast<int64_t>(content.size()));
    EndPause(future, then_stop, "/pause.bin", content);
  }
}

TEST_F(ControlTest, APauseMadeWhileProbingHoldsTheTransfer) {
  const std::string content = RandomBytes(300000, 19);
  const std::string url = Put("/early.bin", content);
  for (bool then_stop : {false, true}) {
    SCOPED_TRACE(then_stop ? "stop while paused" : "resume");
    std::filesystem::remove_all(downloads_.path() / "out");
    ASSERT_TRUE(bed().Reset());
    log_.lines.clear();
    // A 500 ms HEAD delay leaves time to pause while the size is still being probed.
    Fault("/early.bin", {{"delay_ms", 500}, {"method", "HEAD"}});
    auto future = Start(url);
    ASSERT_TRUE(log_.WaitFor("Fetching file size...\n"));
    engine_.pause();
    // The probe is allowed to finish despite the pause; the next 500 ms must then pass with no
    // GET, the engine still running, and the future not ready.
    ASSERT_TRUE(log_.WaitFor("File size: 300000.\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Requests("/early.bin", "GET").empty()) << "no file data asked for while paused";
    EXPECT_TRUE(engine_.running());
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EndPause(future, then_stop, "/early.bin", content);
  }
}

TEST_F(ControlTest, SecondStartIsRefusedAndTheFirstJobGoesOn) {
  const std::string content = RandomBytes(300000, 4);
  const std::string url = Put("/twice.bin", content);
  // 600000 bytes per second over a 300000-byte file keeps the first job busy for about half a
  // second, long enough for the second start to meet it.
  Fault("/twice.bin", {{"rate_bytes_per_sec", 600000}, {"method", "GET"}});
  auto first = Start(url);
  std::promise<veraz::Result> second_called;
  // The refused start names a different target; its refusal must arrive through both its future
  // and its callback, and nothing may be written at that path.
  auto second = engine_.start(url, (downloads_.path() / "other.bin").string(),
                              [&](veraz::Result r) { second_called.set_value(r); });
  EXPECT_EQ(second.get(), veraz::ALREADY_DOWNLOADING);
  EXPECT_EQ(second_called.get_future().get(), veraz::ALREADY_DOWNLOADING);
  EXPECT_EQ(first.get(), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  // The refused start used its own callback, so the fixture log holds only the first job's result.
  EXPECT_EQ(log_.results, std::vector<veraz::Result>{veraz::SUCCESSED});
  EXPECT_FALSE(std::filesystem::exists(downloads_.path() / "other.bin"));
}

TEST_F(ControlTest, CallersStopEventCancelsTheJob) {
  const std::string url = Put("/event.bin", RandomBytes(400000, 2));
  Fault("/event.bin", {{"rate_bytes_per_sec", 100000}, {"method", "GET"}});
  veraz::Event user_stop;
  // The engine also watches the caller's event; setting it after the transfer starts must cancel
  // the job the same way stop does.
  engine_.set_user_stop_event(&user_stop);
  auto future = Start(url);
  ASSERT_TRUE(log_.WaitFor("Start downloading.\n"));
  user_stop.set();
  EXPECT_EQ(future.get(), veraz::CANCELED);
  EXPECT_EQ(log_.results, std::vector<veraz::Result>{veraz::CANCELED});
}

TEST_F(ControlTest, ARefusedIndexLeadsToAFreshPlan) {
  const std::string content = RandomBytes(400000, 77);
  struct Case {
    const char* name;
    std::function<void(ControlTest&, std::string& url)> spoil;
    std::string log_line;
  };
  // Every case first interrupts a four-slice job after slice 1 has finished, then spoils one piece
  // of that state; the next run must drop the index and plan again from byte 0.
  const Case cases[] = {
      {"index torn", [](ControlTest& t, std::string&) {
         const std::string full = ReadFile(t.target_ + ".efdindex");
         // Dropping the last 30 bytes leaves an index that fails to load, which logs the exception
         // line checked below.
         WriteFile(t.target_ + ".efdindex", full.substr(0, full.size() - 30));
       }, "Load exist slice exception: "},
      {"index cut inside the magic", [](ControlTest& t, std::string&) {
         WriteFile(t.target_ + ".efdindex", "VERAZ:EASY-FILE");
       }, ""},
      {"temporary file deleted", [](ControlTest& t, std::string&) {
         std::filesystem::remove(t.target_ + ".veraz");
       }, ""},
      {"file grew on the server", [&content](ControlTest& t, std::string&) {
         // Same path with one more byte: the saved plan for 400000 bytes no longer matches the
         // 400001 the server now reports.
         t.Put("/fresh.bin", content + "!");
       }, "File size has changed, tmp file expired: 400000 -> 400001.\n"},
      {"another URL", [&content](ControlTest& t, std::string& url) {
         // Identical content under a new URL; spoil rewrites url so that the run and the range
         // check below use the new path.
         url = t.Put("/fresh-copy.bin", content);
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bed().Reset());
    std::filesystem::remove_all(downloads_.path() / "out");
    log_.lines.clear();
    std::string url = Put("/fresh.bin", content);
    ASSERT_EQ(engine_.set_slice_policy(2, 4), veraz::SUCCESSED);
    ASSERT_EQ(Interrupt(url, "/fresh.bin", "Slice<2> start downloading.\n"), veraz::CANCELED);
    ASSERT_EQ(Index().slices.at(0).capacity, 100000);
    c.spoil(*this, url);
    ASSERT_TRUE(bed().ClearFaults("/fresh.bin"));
    log_.lines.clear();
    EXPECT_EQ(Run(url), veraz::SUCCESSED);
    // Only the grown-file case changes the bytes the target must hold.
    const std::string expected = c.name == std::string("file grew on the server") ? content + "!" : content;
    EXPECT_EQ(ReadFile(target_), expected);
    EXPECT_FALSE(log_.Has("Load exist slice success.\n"));
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log_.HasPrefix(c.log_line)) << c.log_line;
    }
    // A fresh plan fetches the first slice again.
    const std::string path = url.substr(url.find('/', 7));
    const auto ranges = Ranges(path);
    // rfind with position 0 is a prefix test: at least one GET must begin at byte 0.
    EXPECT_NE(std::find_if(ranges.begin(), ranges.end(), [](const std::string& r) { return r.rfind("bytes=0-", 0) == 0; }),
              ranges.end());
  }
}

// A deadlock cannot be undone: a call that does not return in time ends the test binary.
template <typename Call>
void WithinOrAbort(const char* what, Call call) {
  std::promise<void> done;
  // The call runs on a worker thread so the test thread can time it out.
  std::thread worker([&] {
    call();
    done.set_value();
  });
  // If the worker is still blocked after 60 s it can never be joined, so _Exit ends the process at
  // once, without unwinding or running destructors.
  if (done.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return: deadlock\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  worker.join();
}

TEST_F(ControlTest, CallbacksMayPauseWhileTheOwnerStartsTheNextJob) {
  const std::string content = RandomBytes(600000, 14);
  const std::string url = Put("/callback.bin", content);
  Fault("/callback.bin", {{"rate_bytes_per_sec", 200000}, {"method", "GET"}});
  veraz::Veraz engine;
  std::promise<void> in_callback;
  std::atomic<bool> once{false};
  std::promise<void> owner_stopped;
  std::shared_future<void> stopped = owner_stopped.get_future().share();
  // The progress callback runs on the job's side, so everything it does happens inside the
  // engine's own callback.
  auto first = engine.start(url, target_, {}, [&](int64_t, int64_t) {
    // exchange returns the old flag, so only the first progress report runs the rest of this body.
    if (once.exchange(true)) return;
    in_callback.set_value();
    // The owner stops and starts meanwhile; the start waits for this job to end.
    stopped.wait();
    // The 200 ms sleep gives the owner's start time to begin waiting before pause and resume
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine.pause();
    engine.resume();
  });
  in_callback.get_future().wait();
  WithinOrAbort("stop and start", [&] {
    engine.stop();
    owner_stopped.set_value();
    ASSERT_TRUE(bed().ClearFaults("/callback.bin"));
    auto second = engine.start(url, target_);
    EXPECT_EQ(second.get(), veraz::SUCCESSED);
  });
  // The first job, stopped, reports CANCELED; the file on disk comes from the second job.
  EXPECT_EQ(first.get(), veraz::CANCELED);
  EXPECT_EQ(ReadFile(target_), content);
}

TEST_F(ControlTest, ControlsAfterTheEndNeverMakeAJobLookRunning) {
  const std::string url = Put("/late.bin", RandomBytes(400000, 15));
  Fault("/late.bin", {{"rate_bytes_per_sec", 200000}, {"method", "GET"}});
  auto future = Start(url);
  ASSERT_TRUE(log_.WaitFor("Start downloading.\n"));
  engine_.stop();
  // Late controls of a stopped job are refused, so the next start is not.
  engine_.resume();
  engine_.pause();
  EXPECT_FALSE(engine_.running());
  EXPECT_EQ(future.get(), veraz::CANCELED);
  EXPECT_FALSE(engine_.running());
  ASSERT_TRUE(bed().ClearFaults("/late.bin"));
  EXPECT_EQ(Run(url), veraz::SUCCESSED);

  // Controls from another thread all through short jobs: each job still ends with
  // nothing running, and the next one starts.
  std::atomic<bool> done{false};
  // Calls pause, resume and running from a second thread, over and over, while the loop below runs
  // 20 short jobs.
  std::thread controller([&] {
    while (!done) {
      engine_.pause();
      engine_.resume();
      (void)engine_.running();
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Removing the target each round makes every run download the file again.
    std::filesystem::remove(target_);
    const veraz::Result r = Run(url);
    // ResultName gives a readable result name in the failure message.
    EXPECT_TRUE(r == veraz::SUCCESSED) << veraz::ResultName(r);
  }
  done = true;
  controller.join();
  EXPECT_FALSE(engine_.running());
}

TEST_F(ControlTest, SettersDuringAJobApplyToTheNextOne) {
  const std::string content = RandomBytes(400000, 16);
  const std::string url = Put("/setters.bin", content);
  Fault("/setters.bin", {{"rate_bytes_per_sec", 400000}, {"method", "GET"}});
  auto future = Start(url);
  ASSERT_TRUE(log_.WaitFor("Start downloading.\n"));
  // Would fail the running job's verification if it read the options it was started with.
  engine_.set_hash_type(veraz::HASH_SHA256);
  engine_.set_hash_value(std::string(64, '0'));
  engine_.set_thread_num(7);
  // The running job finishes with its original options, while options() already reports the new
  // thread count.
  EXPECT_EQ(future.get(), veraz::SUCCESSED);
  EXPECT_EQ(ReadFile(target_), content);
  EXPECT_EQ(engine_.options().thread_num, 7);

  std::filesystem::remove(target_);
  ASSERT_TRUE(bed().ClearFaults("/setters.bin"));
  // The next job verifies against the hash value set above and fails.
  EXPECT_EQ(Run(url), veraz::HASH_VERIFY_NOT_PASS) << "the next job takes them";
}

// Runs veraz-get as a child and kills it with SIGKILL once its index records data.
TEST_F(ControlTest, ResumesAfterTheProcessWasKilled) {
  const std::string content = RandomBytes(3 << 20, 55);
  const std::string url = Put("/kill.bin", content);
  Fault("/kill.bin", {{"rate_bytes_per_sec", 500000}, {"method", "GET"}});

  // The strings stay alive in args while argv points into them; data() gives the writable char*
  // that argv needs.
  std::vector<std::string> args = {VERAZ_GET_PATH, url, target_, "--threads", "2"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // argv and envp both end with nullptr, as posix_spawn requires.
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    // Any inherited VANTREL_TIME_SCALE is left out, so only the value appended below reaches the
    // child.
    if (std::string(*e).rfind("VANTREL_TIME_SCALE=", 0) != 0) env_strings.emplace_back(*e);
  }
  env_strings.emplace_back("VANTREL_TIME_SCALE=0.02");  // index every 200 ms
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to /dev/null so its output does not mix with the test's.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  int64_t recorded = 0;
  // Polls every 20 ms for at most 3000 rounds, about 60 s, until the index parses and records some
  // bytes.
  for (int i = 0; i < 3000 && recorded == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto parsed = veraz::ParseIndex(ReadFile(target_ + ".efdindex"));
    if (parsed.result == veraz::SUCCESSED) recorded = IndexedBytes(parsed.record);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // WIFSIGNALED confirms the child died from the signal rather than exiting on its own.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(recorded, 0);

  // The index on disk after the kill is the last one written; the resume trusts it.
  const auto index = Index();
  const int64_t on_disk = IndexedBytes(index);
  // The child may have saved again between the poll and the kill, so the count on disk is at least
  // what was seen; staying below the full size shows the job was unfinished.
  ASSERT_GE(on_disk, recorded);
  ASSERT_LT(on_disk, static_cast<int64_t>(content.size()));

  ASSERT_TRUE(bed().Reset());
  // A faster limit keeps the resume quick but still slow enough to produce progress reports.
  Fault("/kill.bin", {{"rate_bytes_per_sec", 1000000}, {"method", "GET"}});
  ASSERT_EQ(engine_.set_thread_num(2), veraz::SUCCESSED);
  EXPECT_EQ(Run(url), veraz::SUCCESSED);
  EXPECT_TRUE(log_.Has("Load exist slice success.\n"));
  EXPECT_EQ(Sha256(ReadFile(target_)), Sha256(content));
  EXPECT_FALSE(Exists(".efdindex"));

  int64_t fetched = 0;
  for (const auto& r : Requests("/kill.bin", "GET")) {
    const std::string range = Header(r, "range");
    const size_t dash = range.find('-');
    // Each "bytes=a-b" adds b - a + 1, and substr(6) skips "bytes="; for example,
    // "bytes=1000-1999" adds 1000.
    fetched += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
  }
  EXPECT_EQ(fetched, static_cast<int64_t>(content.size()) - on_disk) << "only what the index lacked";
  std::lock_guard lock(log_.mutex);
  ASSERT_FALSE(log_.progress.empty()) << "the resumed transfer lasts over a second";
  // The first progress report already includes the resumed bytes, so it starts at or above what
  // the index held.
  EXPECT_GE(log_.progress.front().second, on_disk);
  const int64_t speed_sum = std::accumulate(log_.speeds.begin(), log_.speeds.end(), int64_t{0});
  // Speed is counted only from bytes fetched in this run, so the sum of speed reports cannot
  // exceed the bytes newly fetched.
  EXPECT_LE(speed_sum, static_cast<int64_t>(content.size()) - on_disk) << "resumed bytes are not speed";
}

}  // namespace
}  // namespace veraz_test
