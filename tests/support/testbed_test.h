#pragma once
// A test with a fresh prefix (VANTREL_PREFIX) and a running testbed serving a folder of its
// own; folders derive what they add (log capture, events, backend settings).

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/prefix.h"
#include "platform/text.h"
#include "testbed/client/testbed.h"
#include "tests/support/request_count.h"
#include "tests/support/temp_folder.h"

namespace support {

class TestbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTREL_PREFIX", prefix_.path().c_str(), 1);
    platform::EnsurePrefix();
    std::string error;
    testbed_ = testbed::Testbed::Start(served_.path(), &error);
    ASSERT_TRUE(testbed_) << error;
  }

  testbed::Testbed& tb() { return *testbed_; }

  // The requests the testbed has seen; an empty array (and a failure) when it cannot say.
  nlohmann::json Requests() {
    nlohmann::json requests = testbed_->Requests();
    EXPECT_TRUE(requests.is_array()) << testbed_->last_error();
    return requests.is_array() ? requests : nlohmann::json::array();
  }
  // How many of those went to `path`.
  std::size_t RequestsTo(const std::string& path) { return CountRequestsTo(Requests(), path); }

  TempFolder prefix_{"vantrel-prefix"};
  TempFolder served_{"vantrel-served"};
  std::unique_ptr<testbed::Testbed> testbed_;
};

// A header of a recorded request by name, any case; nullopt when it was not sent.
inline std::optional<std::string> Header(const nlohmann::json& request, const std::string& name) {
  for (const auto& [key, value] : request.at("headers").items()) {
    if (platform::EqualsNoCase(key, name)) return value.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace support
