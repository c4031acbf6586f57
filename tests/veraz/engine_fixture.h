/*
 * Shared gtest fixture for the engine tests. One testbed server, serving from a suite-wide temp
 * folder, is started once per suite and reset before each test. Each test gets its own download
 * folder, a target path under "out", an engine, and a JobLog that collects the engine's verbose
 * lines. Put and Fault set what the server serves. Start routes the result, progress and speed
 * callbacks into the same JobLog under its mutex, and Run waits for the job to end. Requests and
 * Header read back what the server saw.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "testbed/client/testbed.h"
#include "veraz/veraz.h"

namespace veraz_test {

// Random bytes, so that a byte at a wrong offset shows.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  // Seeded, so a test gets the same bytes on every run; each draw gives one byte from its low 8
  // bits.
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

// Collects what one job reports, from whatever thread it comes.
struct JobLog {
  // Guards every vector below, since the engine's threads and the test thread both touch them; the
  // fixture's callbacks lock it directly.
  std::mutex mutex;
  // Notified on each new line, result and progress entry, but not on speeds.
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<veraz::Result> results;
  // (total, done) pairs in the order the progress callback delivered them.
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<int64_t> speeds;

  void Line(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    cv.notify_all();
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool HasPrefix(const std::string& prefix) {
    std::lock_guard lock(mutex);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Waits until `line` was logged; the bound only keeps a broken engine from hanging
  // the suite.
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(mutex);
    // The predicate is checked before the first wait, so a line logged earlier returns true at
    // once; the call gives false after 60 s.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  bool WaitForProgressAbove(int64_t bytes) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60),
                       [&] { return !progress.empty() && progress.back().second > bytes; });
  }
};

// One testbed for the suite, a fresh download folder per test.
class EngineTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    served_ = new TempDir();
    std::string error;
    testbed_ = testbed::Testbed::Start(served_->path(), &error).release();
    // A failed start leaves testbed_ null, so each test then fails at the check in SetUp instead
    // of dereferencing it.
    ASSERT_NE(testbed_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete testbed_;
    testbed_ = nullptr;
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(testbed_, nullptr);
    // The testbed outlives every test, so it is reset before each one.
    ASSERT_TRUE(testbed_->Reset()) << testbed_->last_error();
    // The "out" folder is not created here; subclasses create it in their own SetUp.
    target_ = (downloads_.path() / "out" / "file.bin").string();
    // The lambda captures this. engine_ is declared after log_, so it is destroyed before the log
    // it writes to.
    engine_.set_verbose_functor([this](const std::string& line) { log_.Line(line); });
  }

  testbed::Testbed& bed() { return *testbed_; }
  std::string Put(const std::string& path, const std::string& content) {
    EXPECT_TRUE(testbed_->PutFile(path, content)) << testbed_->last_error();
    return testbed_->Url(path);
  }
  void Fault(const std::string& path, const nlohmann::json& fault) {
    ASSERT_TRUE(testbed_->SetFault(path, fault)) << testbed_->last_error() << " " << fault.dump();
  }

  std::shared_future<veraz::Result> Start(const std::string& url) {
    return engine_.start(
        url, target_,
        [this](veraz::Result r) {
          std::lock_guard lock(log_.mutex);
          log_.results.push_back(r);
          log_.cv.notify_all();
        },
        [this](int64_t total, int64_t done) {
          std::lock_guard lock(log_.mutex);
          log_.progress.emplace_back(total, done);
          log_.cv.notify_all();
        },
        [this](int64_t speed) {
          std::lock_guard lock(log_.mutex);
          // No notify here, so speed reports never wake a waiter.
          log_.speeds.push_back(speed);
        });
  }
  // Runs a job to its end. The bound only keeps a hung engine from hanging the suite.
  veraz::Result Run(const std::string& url) {
    auto future = Start(url);
    // On time-out the job is stopped; get() below still blocks until the stopped job returns.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "job did not end";
      engine_.stop();
    }
    return future.get();
  }
  // Requests the server saw for `path` with `method`, in order.
  std::vector<nlohmann::json> Requests(const std::string& path, const std::string& method) {
    std::vector<nlohmann::json> out;
    const nlohmann::json all = testbed_->Requests();
    // A reply that is not an array gives an empty list, not a failure.
    if (!all.is_array()) return out;
    for (const auto& r : all) {
      // value() with a default lets entries without these keys pass without throwing.
      if (r.value("path", "") == path && r.value("method", "") == method) out.push_back(r);
    }
    return out;
  }
  static std::string Header(const nlohmann::json& request, const std::string& name) {
    if (!request.contains("headers")) return {};
    for (const auto& [key, value] : request["headers"].items()) {
      std::string lower = key;
      // Keys are lowercased but `name` is not, so callers pass it in lowercase; "range" matches
      // "Range". A missing header and a non-string value both give "".
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == name && value.is_string()) return value.get<std::string>();
    }
    return {};
  }
  // Exists("") checks the target itself; a suffix such as ".veraz" checks a file beside it.
  bool Exists(const std::string& suffix) const { return std::filesystem::exists(target_ + suffix); }

  static TempDir* served_;
  static testbed::Testbed* testbed_;
  TempDir downloads_;
  std::string target_;
  JobLog log_;
  veraz::Veraz engine_;
};

// Inline definitions let this header be included by several test files without duplicate symbols.
inline TempDir* EngineTest::served_ = nullptr;
inline testbed::Testbed* EngineTest::testbed_ = nullptr;

}  // namespace veraz_test
