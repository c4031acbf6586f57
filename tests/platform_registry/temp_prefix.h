#pragma once
// A fresh machine prefix per test: VANTREL_PREFIX points at a new temporary folder that
// is removed afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

class TempPrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("VANTREL_PREFIX")) saved_ = old;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-prefix-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("VANTREL_PREFIX", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    if (saved_) ::setenv("VANTREL_PREFIX", saved_->c_str(), 1);
    else ::unsetenv("VANTREL_PREFIX");
  }
  const std::filesystem::path& root() const { return root_; }
  void WriteFile(const std::filesystem::path& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};
