#pragma once
// A fresh prefix and log per test, a running testbed as the production backend, and the
// log lines of the run.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "tests/support/dead_url.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/testbed_test.h"

namespace manifest_test {

inline constexpr const char* kUpdatePath = "/v3/pczon_client_update";

// The testbed as the production backend, nothing at the test backend, and the log of the
// test in a folder of its own.
class ManifestFixture : public support::TestbedTest {
 protected:
  void SetUp() override {
    TestbedTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("VANTREL_BACKEND_URL", testbed_->Url("").c_str(), 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", support::DeadUrl().c_str(), 1);
    log_.emplace(log_folder_.path());
    ASSERT_TRUE(log_->started());
  }
  void TearDown() override { log_.reset(); }

  // Lines logged since the last call (the log is drained first, then started afresh).
  std::vector<std::string> LogLines() { return log_->Drain(); }

  std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  support::TempFolder log_folder_{"vantrel-log"};
  std::optional<support::LogCapture> log_;
};

// A well-formed answer with the given components.
inline nlohmann::json Answer(nlohmann::json components) {
  return {{"code", 0}, {"data", {{"version", "9.1.0.3"}, {"exp_id", "exp-7"}, {"components", std::move(components)}}}};
}

inline nlohmann::json ComponentJson(int type, const std::string& name) {
  return {{"size", 1234}, {"type", type},   {"name", name},
          {"url", "http://127.0.0.1/" + name + ".7z"}, {"md5", "ABCDEF0123"}, {"version", "1.2.3"}};
}

}  // namespace manifest_test
