#pragma once
// A fresh machine prefix per test: VANTREL_PREFIX points at a new temporary folder that
// is removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

class TempPrefixTest : public ::testing::Test {
 protected:
  void SetUp() override { prefix_env_.emplace("VANTREL_PREFIX", folder_.path().string()); }
  void TearDown() override { prefix_env_.reset(); }
  const std::filesystem::path& root() const { return folder_.path(); }
  void WriteFile(const std::filesystem::path& rel, const std::string& text) { support::WriteFile(root() / rel, text); }

 private:
  support::TempFolder folder_{"vantrel-prefix"};
  std::optional<support::ScopedEnv> prefix_env_;
};
