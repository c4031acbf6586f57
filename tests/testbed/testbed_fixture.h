#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testbed/client/testbed.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace testbed_test {

// Bytes that differ from offset to offset, so any misplaced byte shows.
inline std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

using support::WriteFile;

// A fresh root folder with "files/a.bin" (100000 pattern bytes) and a started testbed.
class TestbedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    root_ = dir_ / "root";
    std::filesystem::create_directories(root_ / "files");
    content_ = Pattern(100000);
    WriteFile(root_ / "files" / "a.bin", content_);
    std::string error;
    bed_ = testbed::Testbed::Start(Options(), &error);
    ASSERT_NE(bed_, nullptr) << error;
  }
  void TearDown() override { bed_.reset(); }
  // How the testbed starts: serving the root.
  virtual testbed::StartOptions Options() const { return {.root = root_}; }

  support::TempFolder folder_{"testbed-test"};
  std::filesystem::path dir_, root_;
  std::string content_;
  std::unique_ptr<testbed::Testbed> bed_;
};

}  // namespace testbed_test
