#pragma once
// A fresh machine prefix per test: a temporary folder set as VANTREL_PREFIX, removed
// afterwards, with helpers to write machine.json.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/prefix.h"

namespace testing_support {

class TempPrefix {
 public:
  TempPrefix() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("VANTREL_PREFIX", root_.c_str(), 1);
    platform::EnsurePrefix();
  }
  ~TempPrefix() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes machine.json and creates the drive folders it names.
  void WriteMachine(const std::string& json) const {
    std::ofstream(root_ / "machine.json", std::ios::binary | std::ios::trunc) << json;
    platform::EnsurePrefix();
  }

 private:
  std::filesystem::path root_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
