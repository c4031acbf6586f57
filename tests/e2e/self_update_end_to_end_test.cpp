// Self-update of the packed installer: a checked newer build is started with self-update
// off and this run ends; a tampered or redirected download is refused and this run goes on
// to its component request.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/process.h"
#include "testbed/fixtures/content_answers.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/files.h"
#include "tests/support/text.h"
#include "tests/support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Backend path that offers a newer installer.
constexpr const char* kPolicyPath = "/pc_zon/pczon_get_downloader_policy";
// Testbed path that serves the newer build.
constexpr const char* kNewerPath = "/files/VantrelInstaller-6.0.exe";

class SelfUpdateEndToEnd : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so this stops here instead of
    // using a testbed that never started.
    if (HasFatalFailure()) return;
    relaunch_record_ = prefix_.root() / "relaunch-record.txt";
    ::setenv("VANTREL_RELAUNCH_RECORD", relaunch_record_.c_str(), 1);
    // newer_ is served by default; a test can replace it at the same path.
    ASSERT_TRUE(testbed_->PutFile(kNewerPath, newer_));
  }
  void TearDown() override {
    ::unsetenv("VANTREL_RELAUNCH_RECORD");
    EndToEnd::TearDown();
  }
  // The policy answer carries the build's URL and the SHA-256 the installer checks the download
  // against.
  void OfferNewer(const std::string& sha256) {
    ASSERT_TRUE(testbed_->SetAnswer(
        kPolicyPath, {{"status", 200}, {"body", testbed::PolicyAnswer(1, testbed_->Url(kNewerPath), sha256)}}));
  }
  // The newer installer runs on its own; its record line appears once it has.
  std::string WaitForRelaunch() const {
    std::string text;
    // Reads the record again until it has text or 10 seconds pass; text keeps the last read, so it
    // is empty on timeout.
    support::WaitFor([&] { return !(text = support::ReadFile(relaunch_record_)).empty(); }, std::chrono::seconds(10));
    return text;
  }
  bool DownloadsLeftInTemp() const {
    const auto temp = platform::ToHostPath(platform::KnownFolderPath(platform::KnownFolder::Temp));
    std::error_code ec;
    // The error_code form makes a missing temp folder count as "nothing left" instead of throwing.
    for (const auto& entry : fs::directory_iterator(*temp, ec)) {
      if (entry.path().filename().string().rfind("vantrel_installer_", 0) == 0) return true;
    }
    return false;
  }

  // Set when the fixture is built, so it exists before SetUp serves it.
  const std::string newer_ = testbed::NewerInstallerScript();
  fs::path relaunch_record_;
};

TEST_F(SelfUpdateEndToEnd, CheckedNewerBuildIsStartedAndThisRunEnds) {
  Publish({{"MorluneStore", 1}});
  OfferNewer(testbed::Sha256Hex(newer_));

  EXPECT_EQ(installer_.Run({"--mode=2"}), 0) << Log();

  const std::string started = WaitForRelaunch();
  // The relaunched program is the downloaded copy in temp, and it is started with self-update
  // switched off.
  EXPECT_TRUE(started.rfind("vantrel_installer_", 0) == 0 &&
              started.find(".exe|--disable-self-update|1\n") != std::string::npos)
      << started;
  // This run ends at self-update, before it asks for components.
  EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("][Initialize]: self update, exit...\n"), std::string::npos) << log;
  EXPECT_TRUE(support::ReadFile(record_).empty());  // nothing was installed by this run
}

// The newer build is the installer itself: the run it starts installs and asks for no
// update again.
TEST_F(SelfUpdateEndToEnd, RelaunchedInstallerInstallsWithoutAskingAgain) {
  Publish({{"MorluneStore", 1}});
  // Serving the installer's own bytes as the newer build makes the relaunched run a real install.
  const std::string build = support::ReadFile(installer_.path());
  ASSERT_FALSE(build.empty());
  ASSERT_TRUE(testbed_->PutFile(kNewerPath, build));
  OfferNewer(testbed::Sha256Hex(build));

  EXPECT_EQ(installer_.Run({"--mode=2"}), 0) << Log();

  // The relaunched run is no child of ours: wait for its setup run, then for it to end.
  support::WaitFor([&] { return !support::ReadFile(record_).empty(); }, std::chrono::seconds(30));
  const auto temp = *platform::ToHostPath(platform::KnownFolderPath(platform::KnownFolder::Temp));
  // Each downloaded copy in temp must stop running before the checks below.
  for (const auto& entry : fs::directory_iterator(temp)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vantrel_installer_", 0) != 0) continue;
    support::WaitFor([&] { return platform::FindProcessesByName(name).empty(); }, std::chrono::seconds(30));
    EXPECT_TRUE(platform::FindProcessesByName(name).empty()) << name << " still runs";
  }
  EXPECT_EQ(support::ReadFile(record_), "MorluneStore|--install|1|--no-create-desktop-link|1|--no-create-start-menu-link|1\n");
  // The relaunched run carries "--disable-self-update", so only the first run asks for the policy.
  EXPECT_EQ(RequestsTo(kPolicyPath), 1u);  // only the first run asked
  EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 1u);
  const std::string log = Log();
  EXPECT_TRUE(support::InOrder(log, {"self update, exit...", "[cmd]: ", "--disable-self-update 1\n", "install comps success"}))
      << log;
}

TEST_F(SelfUpdateEndToEnd, RefusedDownloadsLeaveThisRunToInstall) {
  struct Case {
    const char* name;
    std::string sha256;
    json fault;
    const char* refusal;
  };
  // The tampered case offers the hash of other content; the redirected case offers the right hash,
  // but the download is answered with a redirect.
  const std::vector<Case> cases{
      {"tampered build", testbed::Sha256Hex("the build that was meant"), nullptr,
       "][Update]: self update refused: sha256 of the download is "},
      {"redirected download", testbed::Sha256Hex(newer_), {{"redirect", "/elsewhere.exe"}},
       "][Update]: self update refused: the download ended on a redirect, http_code: 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case relies on the reset to start counting requests from zero, and it serves its own
    // answers again below.
    ASSERT_TRUE(testbed_->Reset());
    // A null fault leaves the download served as it is.
    if (!c.fault.is_null()) {
      ASSERT_TRUE(testbed_->SetFault(kNewerPath, c.fault));
    }
    Publish({{"MorluneStore", 1}});
    OfferNewer(c.sha256);

    EXPECT_EQ(installer_.Run({"--mode=2"}), 0) << Log();

    EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 1u);
    EXPECT_EQ(support::ReadFile(record_), "MorluneStore|--install|1|--no-create-desktop-link|1|--no-create-start-menu-link|1\n");
    std::string missing;
    EXPECT_TRUE(support::InOrder(Log(), {c.refusal, "request compinfo success", "install comps success"}, &missing))
        << missing << "\n" << Log();
    EXPECT_FALSE(DownloadsLeftInTemp());
    EXPECT_TRUE(support::ReadFile(relaunch_record_).empty());
    // The record is removed so the next case compares only its own setup run.
    fs::remove(record_);
  }
}

}  // namespace
