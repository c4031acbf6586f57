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

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace objects_test {

namespace fs = std::filesystem;

inline const fs::path kHelper = VANTREL_TEST_HELPER;

using support::ReadFile;
using support::ScopedEnv;
using support::WriteFile;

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
    root_ = folder_.path();
    prefix_ = root_ / "prefix";
    fs::create_directories(prefix_);
    prefix_env_.emplace("VANTREL_PREFIX", prefix_.string());
  }
  void TearDown() override { prefix_env_.reset(); }

  support::TempFolder folder_{"vantrel-objects"};
  fs::path root_;
  fs::path prefix_;
  std::optional<ScopedEnv> prefix_env_;
};

}  // namespace objects_test
