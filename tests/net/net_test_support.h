#pragma once
// What the HTTP layer's tests share: a fresh prefix, a running testbed, and the events the
// layer reported.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/prefix.h"
#include "report/reporter.h"
#include "testbed/client/testbed.h"

namespace net_test {

struct Event {
  std::string code;
  vantrel_report::Params params;
};

class EventLog {
 public:
  EventLog() {
    vantrel_report::Reporter::Instance().SetSink([this](const std::string& code, const vantrel_report::Params& params) {
      std::lock_guard lock(mutex_);
      events_.push_back({code, params});
    });
  }
  ~EventLog() { vantrel_report::Reporter::Instance().SetSink({}); }
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline std::vector<std::string> Keys(const vantrel_report::Params& params) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : params) keys.push_back(key);
  return keys;
}

inline const std::vector<std::string>& SuccessKeys() {
  static const std::vector<std::string> keys = {"cgi_request_comsume", "cgi_request_method", "cgi_request_result",
                                                "cgi_request_url"};
  return keys;
}

inline const std::vector<std::string>& FailureKeys() {
  static const std::vector<std::string> keys = {
      "cgi_request_body",          "cgi_request_comsume",         "cgi_request_error_code",
      "cgi_request_http_code",     "cgi_request_method",          "cgi_request_response_body",
      "cgi_request_response_header", "cgi_request_result",        "cgi_request_url"};
  return keys;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-net-XXXXXX").string();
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

// A fresh prefix (VANTREL_PREFIX) and a testbed serving a folder of its own.
class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTREL_PREFIX", prefix_.path().c_str(), 1);
    platform::EnsurePrefix();
    std::string error;
    testbed_ = testbed::Testbed::Start(served_.path(), &error);
    ASSERT_TRUE(testbed_) << error;
  }

  testbed::Testbed& tb() { return *testbed_; }

  nlohmann::json Requests() {
    nlohmann::json requests = testbed_->Requests();
    EXPECT_TRUE(requests.is_array()) << testbed_->last_error();
    return requests.is_array() ? requests : nlohmann::json::array();
  }

  // Host path of a Windows path in the prefix ("C:\x" -> <prefix>/drives/c/x).
  std::filesystem::path HostPath(const std::string& relative_to_c) const {
    return prefix_.path() / "drives" / "c" / relative_to_c;
  }

  // A URL on this machine where nothing listens: a port that was free a moment ago.
  static std::string DeadUrl(const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  TempFolder prefix_;
  TempFolder served_;
  std::unique_ptr<testbed::Testbed> testbed_;
  EventLog events_;
};

// Header value by name, any case; nullopt-like empty pair when absent.
inline std::optional<std::string> Header(const nlohmann::json& request, const std::string& name) {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  for (const auto& [key, value] : request.at("headers").items()) {
    if (lower(key) == lower(name)) return value.get<std::string>();
  }
  return std::nullopt;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace net_test
