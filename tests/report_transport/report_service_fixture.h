/*
 * Starts a testbed with its report service rooted in a fresh temporary folder, with kept events
 * also written to events.jsonl, then builds a session key from the public key the service hands
 * out. Request frames one event with a fixed app key and timestamp under that session, so every
 * test speaks a request the running service can decrypt.
 */
#pragma once
// A testbed with its report service for one test, and a session key the service can read.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "report/request_build.h"
#include "report/session_key.h"
#include "testbed/client/testbed.h"
#include "tests/support/temp_folder.h"

namespace report_test {

class ReportServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.path() / "root");
    testbed::StartOptions options;
    options.root = folder_.path() / "root";
    options.report_service = true;
    options.report_record_file = folder_.path() / "events.jsonl";
    std::string error;
    bed_ = testbed::Testbed::Start(options, &error);
    ASSERT_NE(bed_, nullptr) << error;
    ASSERT_GT(bed_->report_port(), 0);
    const std::string pem = bed_->ReportPublicKey();
    ASSERT_FALSE(pem.empty()) << bed_->last_error();
    session_ = brevox::MakeSessionKey(pem, {});
    // Any other length means the key could not be made, so the setup stops here.
    ASSERT_EQ(session_.encrypted.size(), 172u);
  }

  // A framed request of one event.
  std::string Request(const std::string& code, const brevox::Record& record) const {
    // The frame is optional; a failed build records a test failure and an empty string is sent
    // instead.
    auto frame = brevox::BuildRequestFrame(code, record, "TESTAPPKEY000001", session_, 1700000000000);
    EXPECT_TRUE(frame);
    return frame.value_or("");
  }

  std::filesystem::path RecordFile() const { return folder_.path() / "events.jsonl"; }

  support::TempFolder folder_{"report-test"};
  std::unique_ptr<testbed::Testbed> bed_;
  brevox::SessionKey session_;
};

}  // namespace report_test
