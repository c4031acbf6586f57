#pragma once
// A testbed test where the testbed is the production backend, the test backend is an
// address where nothing listens, and the installer log goes to a folder of the test's own.

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/dead_url.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/testbed_test.h"

namespace support {

class BackendTest : public TestbedTest {
 protected:
  void SetUp() override {
    TestbedTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("VANTREL_BACKEND_URL", testbed_->Url("").c_str(), 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", DeadUrl().c_str(), 1);
    log_.emplace(log_folder_.path());
    ASSERT_TRUE(log_->started());
  }
  void TearDown() override { log_.reset(); }

  // Lines logged since the last call (the log is drained first, then started afresh).
  std::vector<std::string> LogLines() { return log_->Drain(); }
  // The same as one text, each line ended by a line feed.
  std::string LogText() {
    std::string text;
    for (const auto& line : LogLines()) text += line + "\n";
    return text;
  }
  static std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  TempFolder log_folder_{"vantrel-log"};
  std::optional<LogCapture> log_;
};

}  // namespace support
