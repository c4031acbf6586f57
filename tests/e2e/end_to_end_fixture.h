#pragma once
// The packed installer in a fresh prefix against a testbed that serves real component
// archives: the fixture every end-to-end test of this folder starts from.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testbed/client/testbed.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/support/installer_log.h"
#include "tests/support/packed_installer.h"
#include "tests/support/request_count.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/wait_for.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace e2e {

inline constexpr const char* kVersion = "5.1.0.7";
inline constexpr const char* kClientUpdatePath = "/v3/pczon_client_update";

struct Part {
  std::string name;
  int type;
  int setup_exit = 0;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = prefix_.root() / "served";
    std::filesystem::create_directories(served_ / "files");
    std::string error;
    testbed::StartOptions options;
    options.root = served_;
    options.report_service = true;  // the installer's events go to the testbed too
    testbed_ = testbed::Testbed::Start(options, &error);
    ASSERT_TRUE(testbed_) << error;
    const std::string base = testbed_->Url("");
    ::setenv("VANTREL_BACKEND_URL", base.c_str(), 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", base.c_str(), 1);
    ::setenv("VANTREL_REPORT_SERVICE", testbed_->ReportServiceAddress().c_str(), 1);
    const std::string key = testbed_->ReportPublicKey();
    ASSERT_FALSE(key.empty()) << testbed_->last_error();
    ::setenv("VANTREL_RSA_PUBLIC_KEY", key.c_str(), 1);
    ::setenv("VANTREL_TIME_SCALE", "0", 1);
    record_ = prefix_.root() / "setup-record.txt";
    ::setenv("VANTREL_SETUP_RECORD", record_.c_str(), 1);
    ASSERT_TRUE(installer_.Copy());
    ASSERT_EQ(installer_.Pack(R"({"channel_id":4242,"install_mode":2})"), 0);
  }
  void TearDown() override {
    ::unsetenv("VANTREL_SETUP_RECORD");
    ::unsetenv("VANTREL_RSA_PUBLIC_KEY");
  }

  // Builds and serves the archives; the component answer that lists them.
  nlohmann::json Serve(const std::vector<Part>& parts) {
    std::vector<testbed::ManifestComponent> listed;
    for (const auto& part : parts) {
      const auto archive = served_ / "files" / (part.name + ".7z");
      const auto error = testbed::BuildArchive(VANTREL_TEST_ARCHIVE_MODULE, archive,
                                               testbed::ComponentFiles(part.type, part.setup_exit));
      EXPECT_FALSE(error) << *error;
      listed.push_back({part.name, part.type, testbed_->Url("/files/" + part.name + ".7z"),
                        veraz::FileDigest(archive, veraz::HASH_MD5).value_or(""), std::filesystem::file_size(archive)});
    }
    return testbed::ManifestAnswer(kVersion, listed);
  }
  // Serves the archives and answers the component request with them.
  void Publish(const std::vector<Part>& parts) {
    ASSERT_TRUE(testbed_->SetAnswer(kClientUpdatePath, {{"status", 200}, {"body", Serve(parts)}}));
  }
  std::string Log() const { return support::InstallerLog(); }
  // The events the report service decoded once one named `code` with `state` is among
  // them (the installer drains its events before it exits; the wait only covers the
  // service's own bookkeeping); what it has after 10 s otherwise.
  nlohmann::json ReportedEventsWith(const std::string& code, const std::string& state) {
    nlohmann::json events;
    support::WaitFor(
        [&] {
          events = testbed_->ReportEvents();
          for (const auto& event : events.is_array() ? events : nlohmann::json::array()) {
            if (event["event"] == code && event["params"].value("state", "") == state) return true;
          }
          return false;
        },
        std::chrono::seconds(10));
    return events;
  }
  // How many requests the testbed saw for a path.
  std::size_t RequestsTo(const std::string& path) const { return support::CountRequestsTo(testbed_->Requests(), path); }

  support::TempPrefix prefix_;
  std::filesystem::path served_;
  std::unique_ptr<testbed::Testbed> testbed_;
  std::filesystem::path record_;
  support::PackedInstaller installer_{prefix_.root(), VANTREL_INSTALLER_BIN, VANTREL_PACK_BIN};
};

}  // namespace e2e
