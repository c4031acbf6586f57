#pragma once
// A fresh prefix per test, the helper program and small waits on files written by
// children.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace objects_test {

namespace fs = std::filesystem;

inline const fs::path kHelper = VANTREL_TEST_HELPER;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Waits until a child has written `path` (children write it atomically). A generous
// bound only stops a broken test from hanging; no result depends on timing.
inline std::optional<std::string> WaitForFile(const fs::path& path) {
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    if (fs::exists(path, ec)) return ReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class PrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-objects-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    prefix_ = root_ / "prefix";
    fs::create_directories(prefix_);
    const char* old = getenv("VANTREL_PREFIX");
    old_prefix_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("VANTREL_PREFIX", prefix_.c_str(), 1);
  }
  void TearDown() override {
    if (old_prefix_) setenv("VANTREL_PREFIX", old_prefix_->c_str(), 1);
    else unsetenv("VANTREL_PREFIX");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  fs::path prefix_;
  std::optional<std::string> old_prefix_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace objects_test
