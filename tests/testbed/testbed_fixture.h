#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testbed/client/testbed.h"

namespace testbed_test {

// Bytes that differ from offset to offset, so any misplaced byte shows.
inline std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh root folder with "files/a.bin" (100000 pattern bytes) and a started testbed.
class TestbedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/testbed-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "root";
    std::filesystem::create_directories(root_ / "files");
    content_ = Pattern(100000);
    WriteFile(root_ / "files" / "a.bin", content_);
    std::string error;
    bed_ = testbed::Testbed::Start(root_, &error);
    ASSERT_NE(bed_, nullptr) << error;
  }
  void TearDown() override {
    bed_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_, root_;
  std::string content_;
  std::unique_ptr<testbed::Testbed> bed_;
};

}  // namespace testbed_test
