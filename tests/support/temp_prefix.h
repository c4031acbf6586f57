#pragma once
// A fresh machine prefix per test: a temporary folder set as VANTREL_PREFIX and prepared,
// removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/prefix.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace support {

class TempPrefix {
 public:
  explicit TempPrefix(std::string_view stem = "vantrel-test") : folder_(stem) {
    ::setenv("VANTREL_PREFIX", folder_.path().c_str(), 1);
    platform::EnsurePrefix();
  }

  const std::filesystem::path& root() const { return folder_.path(); }

  // Writes machine.json and creates the drive folders it names.
  void WriteMachine(const std::string& json) const {
    WriteFile(root() / "machine.json", json);
    platform::EnsurePrefix();
  }

 private:
  TempFolder folder_;
};

}  // namespace support
