#pragma once
// A fresh prefix and log per test, a running testbed as the production backend, and the
// log lines of the run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/log.h"
#include "global_config/global_config.h"
#include "platform/prefix.h"
#include "testbed/client/testbed.h"

namespace manifest_test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-manifest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string DeadOrigin() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

inline constexpr const char* kUpdatePath = "/v3/pczon_client_update";

class ManifestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTREL_PREFIX", prefix_.path().c_str(), 1);
    platform::EnsurePrefix();
    std::string error;
    testbed_ = testbed::Testbed::Start(served_.path(), &error);
    ASSERT_TRUE(testbed_) << error;
    ::setenv("VANTREL_BACKEND_URL", testbed_->Url("").c_str(), 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", DeadOrigin().c_str(), 1);
    ASSERT_TRUE(base::LogStartIn(log_folder_.path()));
  }
  void TearDown() override { base::LogEnd(); }

  testbed::Testbed& tb() { return *testbed_; }

  nlohmann::json Requests() {
    nlohmann::json requests = testbed_->Requests();
    EXPECT_TRUE(requests.is_array()) << testbed_->last_error();
    return requests.is_array() ? requests : nlohmann::json::array();
  }

  // Lines logged since the last call (the log is drained first, then started afresh).
  std::vector<std::string> LogLines() {
    const auto path = base::LogFilePath();
    base::LogEnd();
    std::vector<std::string> lines;
    {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    base::LogStartIn(log_folder_.path());
    return lines;
  }

  std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  TempFolder prefix_;
  TempFolder served_;
  TempFolder log_folder_;
  std::unique_ptr<testbed::Testbed> testbed_;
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
