// The policy check, the download with its digest check, and the relaunch, against the
// testbed with a newer installer served as a file.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "global_config/global_config.h"
#include "platform/paths.h"
#include "testbed/fixtures/content_answers.h"
#include "tests/support/dead_url.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "tests/support/backend_test.h"
#include "tool/self_update.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPolicyPath = "/pc_zon/pczon_get_downloader_policy";
constexpr const char* kNewerPath = "/files/VantrelInstaller-9.9.exe";

class SelfUpdate : public support::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tb().PutFile(kNewerPath, newer_));
  }

  void AnswerPolicy(const json& body, int status = 200) {
    ASSERT_TRUE(tb().SetAnswer(kPolicyPath, {{"status", status}, {"body", body}}));
  }
  // A policy that asks for the served newer installer with the given digest.
  void OfferNewer(const std::string& sha256) {
    AnswerPolicy(testbed::PolicyAnswer(1, testbed_->Url(kNewerPath), sha256));
  }
  static fs::path TempHost() {
    const fs::path folder = *platform::ToHostPath(platform::KnownFolderPath(platform::KnownFolder::Temp));
    fs::create_directories(folder);
    return folder;
  }
  // Downloaded installers and their private folders left in the temporary folder.
  static std::vector<fs::path> Leftovers() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(TempHost(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("vantrel_installer_", 0) == 0 || name.rfind("vantrel_update_", 0) == 0) {
        files.push_back(it->path());
      }
    }
    return files;
  }

  const std::string newer_ = testbed::NewerInstallerScript();
  const std::string newer_sha256_ = testbed::Sha256Hex(newer_);
  config::GlobalConfig config_;
};

TEST(PolicyAnswer, ReadingTable) {
  struct Case {
    const char* name;
    std::string body;
    bool usable;
    bool success;
    std::int64_t need_update;
  };
  const auto with = [](const char* data) { return std::string(R"({"msg":"SUCCESS","data":)") + data + "}"; };
  const std::vector<Case> cases{
      {"complete", with(R"({"need_update":1,"policy_id":7,"supply_id":11,"download_url":"u","sha256":"x"})"), true,
       true, 1},
      {"no update", with(R"({"need_update":0,"policy_id":7,"supply_id":11,"download_url":"u"})"), true, true, 0},
      {"float truncated", with(R"({"need_update":1.9,"policy_id":7.5,"supply_id":-2.5,"download_url":"u"})"), true,
       true, 1},
      {"booleans", with(R"({"need_update":true,"policy_id":false,"supply_id":true,"download_url":"u"})"), true, true,
       1},
      {"large unsigned", with(R"({"need_update":1,"policy_id":9223372036854775807,"supply_id":1,"download_url":"u"})"),
       true, true, 1},
      {"msg in lower case",
       R"({"msg":"success","data":{"need_update":1,"policy_id":7,"supply_id":11,"download_url":"u"}})", true, false,
       1},
      {"missing supply_id", with(R"({"need_update":1,"policy_id":7,"download_url":"u"})"), false, false, 0},
      {"policy_id as text", with(R"({"need_update":1,"policy_id":"7","supply_id":11,"download_url":"u"})"), false,
       false, 0},
      {"download_url as number", with(R"({"need_update":1,"policy_id":7,"supply_id":11,"download_url":5})"), false,
       false, 0},
      {"need_update null", with(R"({"need_update":null,"policy_id":7,"supply_id":11,"download_url":"u"})"), false,
       false, 0},
      {"unsigned beyond int64", with(R"({"need_update":1,"policy_id":18446744073709551615,"supply_id":1,"download_url":"u"})"),
       false, false, 0},
      {"float beyond int64", with(R"({"need_update":1e300,"policy_id":1,"supply_id":1,"download_url":"u"})"), false,
       false, 0},
      {"data is an array", with("[]"), false, false, 0},
      {"msg missing", R"({"data":{"need_update":1,"policy_id":7,"supply_id":11,"download_url":"u"}})", false, false,
       0},
      {"msg a number", R"({"msg":0,"data":{"need_update":1,"policy_id":7,"supply_id":11,"download_url":"u"}})",
       false, false, 0},
      {"empty body", "", false, false, 0},
      {"not JSON", "<html>", false, false, 0},
  };
  for (const auto& c : cases) {
    const tool::PolicyAnswer answer = tool::ReadPolicyAnswer(c.body);
    EXPECT_EQ(answer.policy.has_value(), c.usable) << c.name << ": " << answer.parse_error;
    EXPECT_EQ(answer.success, c.success) << c.name;
    EXPECT_EQ(answer.parse_error.empty(), c.usable) << c.name;
    if (answer.policy) {
      EXPECT_EQ(answer.policy->need_update, c.need_update) << c.name;
    }
  }
  const auto complete = tool::ReadPolicyAnswer(cases[0].body).policy;
  EXPECT_EQ(complete->policy_id, 7);
  EXPECT_EQ(complete->supply_id, 11);
  EXPECT_EQ(complete->download_url, "u");
  EXPECT_EQ(complete->sha256, "x");
  EXPECT_EQ(tool::ReadPolicyAnswer(cases[2].body).policy->supply_id, -2);
}

TEST(PolicyAnswer, DigestForm) {
  const std::string hex(64, 'a');
  EXPECT_TRUE(tool::IsSha256Hex(hex));
  EXPECT_TRUE(tool::IsSha256Hex("0123456789ABCDEFabcdef" + std::string(42, '0')));
  EXPECT_FALSE(tool::IsSha256Hex(hex.substr(1)));
  EXPECT_FALSE(tool::IsSha256Hex(hex + "a"));
  EXPECT_FALSE(tool::IsSha256Hex(std::string(63, 'a') + "g"));
  EXPECT_FALSE(tool::IsSha256Hex(""));
}

TEST(InstallerFile, NameCarriesANumberBelowTenThousand) {
  const std::regex form("vantrel_installer_(0|[1-9][0-9]{0,3})\\.exe");
  for (int i = 0; i < 20; ++i) {
    const std::string name = tool::InstallerFileName();
    EXPECT_TRUE(std::regex_match(name, form)) << name;
  }
}

// Under a newer version's offer, the check posts compact JSON with the config text, the version
// and an env_info object, and answers yes after a single request.
TEST_F(SelfUpdate, CheckSendsItsBodyAndReadsTheAnswer) {
  // raw_config_copy is sent as a plain string in report_data, not as a nested object, as the
  // comparison below shows.
  config_.raw_config_copy = R"({"channel_id":12})";
  config_.version = "3.2.1.0";
  OfferNewer(newer_sha256_);

  EXPECT_TRUE(tool::IsNeedSelfUpdate(config_));

  // Requests() gives the testbed's record of what it received; exactly one entry means the first
  // transport succeeded and nothing was repeated.
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  const std::string raw = requests[0]["body"];
  const json body = json::parse(raw);
  // The sent text equals nlohmann's compact dump of its own parse, so it holds no extra whitespace
  // and its keys are in the order dump gives.
  EXPECT_EQ(raw, body.dump());
  EXPECT_EQ(body["report_data"], R"({"channel_id":12})");
  EXPECT_EQ(body["version"], "3.2.1.0");
  EXPECT_TRUE(body["env_info"].is_object());
  EXPECT_TRUE(body["env_info"].contains("cpu_core_number"));
  EXPECT_EQ(support::Header(requests[0], "Vor-Access-Businessid"), "pc_zon");
  // The POST carries the business id header but no Content-Type header.
  EXPECT_EQ(support::Header(requests[0], "Content-Type"), std::nullopt);
}

// Answers that parse but refuse, and answers that fail at the HTTP level, both make the check say
// no; only the second kind is repeated on the other transport.
TEST_F(SelfUpdate, CheckSaysNoForEveryUnusableAnswer) {
  struct Case {
    const char* name;
    json body;
    int status;
    std::size_t requests;  // a failed exchange is repeated once over the other transport
    const char* logged;
  };
  const json complete = testbed::PolicyAnswer(1, "http://127.0.0.1/x.exe", newer_sha256_);
  json lower = complete;
  lower["msg"] = "success";
  json no_supply = complete;
  no_supply["data"].erase("supply_id");
  json wrong_type = complete;
  wrong_type["data"]["need_update"] = "1";
  // Parse failures and "msg" refusals take one request, while an empty body or a 503 takes two;
  // the lower-case "msg" and need_update 0 cases log nothing that is checked.
  const std::vector<Case> cases{
      {"need_update 0", testbed::PolicyAnswer(0, "", ""), 200, 1, nullptr},
      {"msg in lower case", lower, 200, 1, nullptr},
      {"missing supply_id", no_supply, 200, 1, "json parse fail, message: "},
      {"need_update as text", wrong_type, 200, 1, "json parse fail, message: "},
      {"empty body", "", 200, 2, "http request fail, error_code: 0, http_code: 200"},
      {"server error", "busy", 503, 2, "http request fail, error_code: 0, http_code: 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the testbed per case keeps answers and request counts from leaking into the next
    // row.
    ASSERT_TRUE(tb().Reset());
    AnswerPolicy(c.body, c.status);
    EXPECT_FALSE(tool::IsNeedSelfUpdate(config_));
    EXPECT_EQ(RequestsTo(kPolicyPath), c.requests);
    const std::string log = LogText();
    if (c.logged) {
      EXPECT_NE(log.find(std::string("[IsNeedSelfUpdate]: ") + c.logged), std::string::npos) << log;
    }
    // No case reaches the installer path, because the check alone never downloads.
    EXPECT_EQ(RequestsTo(kNewerPath), 0u);
  }
}

TEST_F(SelfUpdate, UnreachableBackendSaysNoAndIsLogged) {
  support::ScopedEnv down("VANTREL_BACKEND_URL", support::DeadUrl());
  EXPECT_FALSE(tool::IsNeedSelfUpdate(config_));
  EXPECT_NE(LogText().find("[IsNeedSelfUpdate]: http request fail, error_code: "), std::string::npos);
}

// A backend that stalls ends the check within the bounds: the start-up goes on with the
// current installer instead of waiting for good before any window.
TEST_F(SelfUpdate, StalledBackendSaysNoWithinTheBounds) {
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  // The two stall shapes are a peer that never answers and a peer that sends headers and then
  // holds the body.
  for (const auto mode : {support::StalledPeer::Mode::kSilent, support::StalledPeer::Mode::kHeadersThenHold}) {
    SCOPED_TRACE(static_cast<int>(mode));
    support::StalledPeer peer(mode);
    support::ScopedEnv backend("VANTREL_BACKEND_URL", peer.Url(""));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(tool::IsNeedSelfUpdate(config_));
    // With the time scale at 0.05, the whole check including its repeats must end well under 30
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // Once over libcurl, three attempts over WinHTTP.
    EXPECT_EQ(peer.connections(), 4);
    EXPECT_NE(LogText().find("[IsNeedSelfUpdate]: http request fail, error_code: 12002, http_code: "),
              std::string::npos);
  }
}

// A download that holds its body fails the update within the bounds and leaves no file.
TEST_F(SelfUpdate, StalledDownloadFailsTheUpdateAndLeavesNoFile) {
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  support::StalledPeer peer(support::StalledPeer::Mode::kHeadersThenHold);
  // The policy itself comes from the testbed, but its download URL points at the stalled peer, so
  // only the download stalls.
  AnswerPolicy(testbed::PolicyAnswer(1, peer.Url(kNewerPath), newer_sha256_));
  ASSERT_TRUE(tool::IsNeedSelfUpdate(config_));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(tool::Update());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_NE(LogText().find("http download fail, error_code: 12002, http_code: 200"), std::string::npos);
  // A stalled download leaves neither an installer nor its private folder in the temporary folder.
  EXPECT_TRUE(Leftovers().empty());
  // After a failed Update there is nothing to start, so the relaunch returns false.
  EXPECT_FALSE(tool::RelaunchInstaller());
}

TEST_F(SelfUpdate, FailedPostIsRepeatedOverTheOtherTransport) {
  OfferNewer(newer_sha256_);
  // The fault answers 500 once, so the repeated request over the other transport gets the offer:
  // two requests and a yes.
  ASSERT_TRUE(tb().SetFault(kPolicyPath, {{"status", 500}, {"times", 1}}));
  EXPECT_TRUE(tool::IsNeedSelfUpdate(config_));
  EXPECT_EQ(RequestsTo(kPolicyPath), 2u);
}

TEST_F(SelfUpdate, DebugModeAsksTheTestHost) {
  // The production URL is dead, so a yes can only come from the test URL.
  support::ScopedEnv production("VANTREL_BACKEND_URL", support::DeadUrl());
  support::ScopedEnv test("VANTREL_TEST_BACKEND_URL", testbed_->Url(""));
  // With api_debug_mode set to 1 under the product's machine key in the current-user hive, the
  // check goes to VANTREL_TEST_BACKEND_URL, and the single request shows there was no retry.
  base::RegWriteInteger(base::Hive::CurrentUser, base::ProductSettings::Get().MachineKey(), "api_debug_mode", 1);
  OfferNewer(newer_sha256_);
  EXPECT_TRUE(tool::IsNeedSelfUpdate(config_));
  EXPECT_EQ(RequestsTo(kPolicyPath), 1u);
}

TEST_F(SelfUpdate, CheckedDownloadIsMadeExecutableAndStartedWithSelfUpdateOff) {
  std::string upper = newer_sha256_;
  // The digest is upper-cased to show that the comparison with the download ignores case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  OfferNewer(upper);  // any case
  ASSERT_TRUE(tool::IsNeedSelfUpdate(config_));

  ASSERT_TRUE(tool::Update()) << LogText();

  const std::string path = tool::DownloadedInstallerPath();
  // The file must sit in a vantrel_update_ folder with six alphanumeric characters, inside Temp,
  // and be named vantrel_installer_ with one to four digits.
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(.*\\Temp\\vantrel_update_[A-Za-z0-9]{6}\\vantrel_installer_\d{1,4}\.exe)")))
      << path;
  // A match at index 0 shows the private folder lies directly under the platform's known Temp
  // folder.
  EXPECT_EQ(path.rfind(platform::KnownFolderPath(platform::KnownFolder::Temp) + "\\vantrel_update_", 0), 0u) << path;
  const fs::path host = *platform::ToHostPath(path);
  EXPECT_EQ(support::ReadFile(host), newer_);
  struct stat info {};
  ASSERT_EQ(::stat(host.c_str(), &info), 0);
  // Mode 0755 means the owner may read, write and run the file, and everyone else may read and run
  // it.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Only this user may enter the folder, so nobody else can replace the file once checked.
  ASSERT_EQ(::lstat(host.parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  // The started installer writes to the file named by VANTREL_RELAUNCH_RECORD; it lives in the log
  // folder rather than the shared temporary folder.
  const fs::path record = log_folder_.path() / "relaunch.txt";
  support::ScopedEnv record_env("VANTREL_RELAUNCH_RECORD", record.string());
  ASSERT_TRUE(tool::RelaunchInstaller());
  // RelaunchInstaller returns without waiting for the child, so the test polls up to 500 times 20
  // ms, about 10 seconds, for the record to appear.
  for (int i = 0; i < 500 && support::ReadFile(record).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The record should hold the file name, then the arguments --disable-self-update and 1,
  // separated by "|".
  EXPECT_EQ(support::ReadFile(record), host.filename().string() + "|--disable-self-update|1\n");
}

TEST_F(SelfUpdate, RefusedDownloadsLeaveNoFileAndCannotBeStarted) {
  struct Case {
    const char* name;
    std::string sha256;
    json fault;                 // on the download path; null: none
    std::size_t downloads;      // requests to the download path
    const char* logged;
  };
  // Bad digest forms are refused before any request to the file, so their count is zero; the wrong
  // digest and the redirect are refused after one download; a 404 is tried on both transports, so
  // its count is two.
  const std::vector<Case> cases{
      {"tampered file", testbed::Sha256Hex("the build the backend meant"), nullptr, 1,
       "self update refused: sha256 of the download is "},
      {"redirect", newer_sha256_, {{"redirect", "/files/elsewhere.exe"}, {"redirect_status", 302}}, 1,
       "self update refused: the download ended on a redirect, http_code: 302"},
      {"no sha256", "", nullptr, 0, "self update refused: the policy gives no sha256"},
      {"sha256 too short", newer_sha256_.substr(1), nullptr, 0, "self update refused: the policy gives no sha256"},
      {"sha256 not hex", std::string(64, 'z'), nullptr, 0, "self update refused: the policy gives no sha256"},
      {"download fails on both transports", newer_sha256_, {{"status", 404}}, 2,
       "http download fail, error_code: 0, http_code: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tb().Reset());
    if (!c.fault.is_null()) {
      ASSERT_TRUE(tb().SetFault(kNewerPath, c.fault));
    }
    OfferNewer(c.sha256);
    ASSERT_TRUE(tool::IsNeedSelfUpdate(config_));

    EXPECT_FALSE(tool::Update());

    EXPECT_EQ(RequestsTo(kNewerPath), c.downloads);
    // Every refusal, whether before or after the download, leaves no installer or private folder
    // behind.
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_NE(LogText().find(std::string("[Update]: ") + c.logged), std::string::npos);
    // A refused update must also make the relaunch return false, so no unchecked file can be
    // started.
    EXPECT_FALSE(tool::RelaunchInstaller());
  }
}

TEST_F(SelfUpdate, WhatAlreadyHasTheNameIsRemovedNotWrittenThrough) {
  // Every name the download may take is a link to a file of someone else's.
  const fs::path victim = log_folder_.path() / "victim.txt";
  ASSERT_TRUE(support::WriteFile(victim, "keep me"));
  // 10000 links cover every name from 0 to 9999 that InstallerFileName can give, directly in the
  // temporary folder, so any drawn number already names a link.
  for (int n = 0; n < 10000; ++n) {
    fs::create_symlink(victim, TempHost() / ("vantrel_installer_" + std::to_string(n) + ".exe"));
  }
  OfferNewer(newer_sha256_);
  ASSERT_TRUE(tool::IsNeedSelfUpdate(config_));

  ASSERT_TRUE(tool::Update());

  const fs::path host = *platform::ToHostPath(tool::DownloadedInstallerPath());
  // The result is a regular file holding the served installer, while the link target keeps its own
  // text.
  EXPECT_FALSE(fs::is_symlink(host));
  EXPECT_EQ(support::ReadFile(host), newer_);
  EXPECT_EQ(support::ReadFile(victim), "keep me");
}

TEST_F(SelfUpdate, WhatStartsIsTheCheckedFileWhateverTheSharedFolderHoldsAfterTheCheck) {
  OfferNewer(newer_sha256_);
  ASSERT_TRUE(tool::IsNeedSelfUpdate(config_));
  ASSERT_TRUE(tool::Update());
  const fs::path host = *platform::ToHostPath(tool::DownloadedInstallerPath());

  // Between the check and the start, another program writes its own installer under the
  // same name straight into the shared temporary folder, executable.
  const fs::path record = log_folder_.path() / "relaunch.txt";
  // The planted file takes the downloaded file's name but sits directly in the temporary folder,
  // not in the private folder.
  const fs::path planted = TempHost() / host.filename();
  // If the planted script were the one run, it would append "planted" to the record file.
  ASSERT_TRUE(support::WriteFile(planted, "#!/bin/sh\necho planted >> \"$VANTREL_RELAUNCH_RECORD\"\n"));
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);

  support::ScopedEnv record_env("VANTREL_RELAUNCH_RECORD", record.string());
  ASSERT_TRUE(tool::RelaunchInstaller());
  for (int i = 0; i < 500 && support::ReadFile(record).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The record holds only the checked file's line with no "planted" line, so the relaunch ran the
  // file in the private folder.
  EXPECT_EQ(support::ReadFile(record), host.filename().string() + "|--disable-self-update|1\n");
}

}  // namespace
