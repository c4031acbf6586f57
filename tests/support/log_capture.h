#pragma once
// The installer log of one test, in a folder of its own, read back by the test.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/base/log.h"
#include "tests/support/files.h"

namespace support {

class LogCapture {
 public:
  explicit LogCapture(std::filesystem::path folder)
      : folder_(std::move(folder)), started_(base::LogStartIn(folder_)) {}
  ~LogCapture() { base::LogEnd(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // False when the log could not be opened.
  bool started() const { return started_; }

  // Ends the log and returns what was written.
  std::string Text() {
    base::LogEnd();
    return ReadFile(File());
  }

  // Lines logged since the last call: the log is ended (drained), read and removed, then
  // started afresh.
  std::vector<std::string> Drain() {
    base::LogEnd();
    std::vector<std::string> lines = ReadLines(File());
    std::error_code ignored;
    std::filesystem::remove(File(), ignored);
    started_ = base::LogStartIn(folder_);
    return lines;
  }

 private:
  std::filesystem::path File() const { return folder_ / "vantrel_install.log"; }

  std::filesystem::path folder_;
  bool started_;
};

}  // namespace support
