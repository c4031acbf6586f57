#include "common/feedback/diagnosis.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/product_settings.h"
#include "feedback_test_support.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"
#include "tests/support/dead_url.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stalled_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/testbed_test.h"
#include "tests/support/text.h"

namespace {

using namespace feedback_test;
using feedback::DiagnosisPackage;
using feedback::DiagnosisStarter;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-12-14 01:02:03.123456789 UTC.
const system_clock::time_point kWhen =
    system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(1797210123123456789)));

class UtcZone {
 public:
  UtcZone() : tz_("TZ", "UTC") { ::tzset(); }
  ~UtcZone() { ::tzset(); }

 private:
  support::ScopedEnv tz_;
};

TEST(DiagnosisPackageTest, NamesOfAPackage) {
  support::TempPrefix prefix("feedback-names");
  UtcZone utc;
  EXPECT_EQ(feedback::TicksOf(kWhen), 17972101231234567);
  const DiagnosisPackage package = feedback::MakeDiagnosisPackage(kWhen, kDeviceId);
  EXPECT_EQ(package.remote_path, "vantrel/diagnosis/2026/12/14/0123456789abcdef0123456789abcdef/17972101231234567.7z");
  EXPECT_EQ(package.archive_file, base::TemporaryRoot() + "\\VantrelDiagnosis-17972101231234567.7z");
  EXPECT_EQ(feedback::StagingFolderOf(package.archive_file), base::TemporaryRoot() + "\\VantrelDiagnosis-17972101231234567");
}

TEST(DiagnosisPackageTest, TheDateIsLocal) {
  support::TempPrefix prefix("feedback-names");
  support::ScopedEnv tz("TZ", "Asia/Shanghai");  // 09:02 on the 14th there; UTC-10 is still the 13th
  ::tzset();
  EXPECT_EQ(feedback::MakeDiagnosisPackage(kWhen, "id").remote_path.substr(0, 29), "vantrel/diagnosis/2026/12/14/");
  tz.Set("Pacific/Honolulu");
  ::tzset();
  EXPECT_EQ(feedback::MakeDiagnosisPackage(kWhen, "id").remote_path.substr(0, 29), "vantrel/diagnosis/2026/12/13/");
  tz.Set("UTC");
  ::tzset();
}

// A starter on a clock the test moves; its packages are only recorded, and made or not
// as the test says.
class StarterTest : public ::testing::Test {
 protected:
  DiagnosisStarter::Instant Now() {
    std::lock_guard lock(mutex_);
    return {steady_, wall_};
  }
  void Advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    steady_ += by;
    wall_ += by;
  }
  std::vector<DiagnosisPackage> Packages() {
    std::lock_guard lock(mutex_);
    return packages_;
  }

  support::TempPrefix prefix_{"feedback-starter"};
  KnownMachineScope machine_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_{};
  system_clock::time_point wall_ = kWhen;
  std::vector<DiagnosisPackage> packages_;
  bool packs_ = true;
  bool can_make_ = true;
  DiagnosisStarter starter_{[this] { return Now(); },
                            [this](const DiagnosisPackage& package) {
                              std::lock_guard lock(mutex_);
                              packages_.push_back(package);
                              return packs_;
                            },
                            [this] { return can_make_; }};
};

TEST_F(StarterTest, AtMostOnePackagePerMinute) {
  const auto first = starter_.Start();
  Advance(seconds(30));
  const auto second = starter_.Start();
  Advance(std::chrono::milliseconds(29999));
  const auto third = starter_.Start();  // 59.999 s after the first
  Advance(std::chrono::milliseconds(1));
  const auto fourth = starter_.Start();  // 60 s after it
  ASSERT_TRUE(starter_.Wait(std::chrono::seconds(30)));

  ASSERT_TRUE(first && second && third && fourth);
  // Each package is made on its own thread: they may finish in either order.
  std::vector<std::string> made;
  for (const auto& package : Packages()) made.push_back(package.remote_path);
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{*first, *fourth}));
  // Within the minute the user is given the package already on its way.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(*third, *first);
  EXPECT_EQ(fourth->substr(fourth->rfind('/') + 1), std::to_string(feedback::TicksOf(kWhen + seconds(60))) + ".7z");
}

// A package that cannot be made, or was not, is never named to the user.
TEST_F(StarterTest, OnlyAPackageOnItsWayIsNamed) {
  struct Case {
    const char* name;
    bool can_make;
    bool packs;
    bool named_at_once;  // the answer of the first request
    bool named_later;    // the answer of a request 30 s after it, once the work ended
    std::size_t started;
  };
  const Case cases[] = {
      {"packed", true, true, true, true, 1},
      {"packing failed", true, false, true, false, 1},
      {"cannot be made here", false, true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      packages_.clear();
      can_make_ = c.can_make;
      packs_ = c.packs;
    }
    const auto first = starter_.Start();
    ASSERT_TRUE(starter_.Wait(std::chrono::seconds(30)));
    Advance(seconds(30));
    const auto later = starter_.Start();
    ASSERT_TRUE(starter_.Wait(std::chrono::seconds(30)));
    EXPECT_EQ(first.has_value(), c.named_at_once);
    EXPECT_EQ(later.has_value(), c.named_later);
    if (first && later) {
      EXPECT_EQ(*later, *first);
    }
    EXPECT_EQ(Packages().size(), c.started);
    Advance(seconds(120));  // the next case starts clear of the spacing
  }
}

// Nothing that could not be made holds back the next request: once the module is there,
// a package starts at once.
TEST_F(StarterTest, ARequestThatCouldNotStartDoesNotCountForTheSpacing) {
  can_make_ = false;
  EXPECT_FALSE(starter_.Start());
  can_make_ = true;
  Advance(seconds(1));
  EXPECT_TRUE(starter_.Start());
  ASSERT_TRUE(starter_.Wait(std::chrono::seconds(30)));
  EXPECT_EQ(Packages().size(), 1u);
}

TEST_F(StarterTest, NothingStartsAfterStop) {
  starter_.Start();
  starter_.Stop(std::chrono::seconds(30));
  Advance(seconds(120));
  EXPECT_FALSE(starter_.Start()) << "after Stop there is no package to name";
  ASSERT_TRUE(starter_.Wait(std::chrono::seconds(1)));
  EXPECT_EQ(Packages().size(), 1u);
}

// A prefix with an installed product's logs, the archive library where the install stage
// leaves it, and the backend on the testbed.
class DiagnosisTest : public support::TestbedTest {
 protected:
  void SetUp() override {
    TestbedTest::SetUp();
    backend_.emplace("VANTREL_BACKEND_URL", tb().Url(""));
    const auto& settings = base::ProductSettings::Get();
    Put(settings.DataFolder() + "\\Component\\VantrelStore\\logs\\setup.log", "store setup\n");
    Put(settings.ProductFolder(1) + "\\5.1.2.3\\logs\\engine.log", "engine\n");
    Put(settings.ProductFolder(1) + "\\5.1.2.3\\logs\\crash.dmp", "dump");
    Put(settings.ProductFolder(1) + "\\backup\\logs\\old.log", "old\n");
    Put(settings.VersionFolder(2) + "\\logs\\sub\\tombstone_01", "tombstone\n");
    Put(base::TemporaryRoot() + "\\launcher.log", "launcher\n");
    Put(settings.UserFolder(9) + "\\context_menu_20261214", "menu\n");
    // A journal of its own, so the event-log export does not read the host's.
    const fs::path tools = prefix_.path() / "tools";
    ASSERT_TRUE(support::WriteFile(tools / "journalctl", "#!/bin/sh\necho \"journal of $1\"\n"));
    fs::permissions(tools / "journalctl", fs::perms::owner_all);
    path_.emplace("PATH", tools.string() + ":/usr/bin:/bin");
  }

  // The files of the archive the testbed received, extracted.
  std::vector<std::string> UploadedFiles(const nlohmann::json& upload, const fs::path& into) {
    const std::string saved = upload["parts"][2]["saved_as"].get<std::string>();
    const archive_kit::Bit7zLibrary library(VANTREL_TEST_ARCHIVE_MODULE);
    const auto result = archive_kit::ArchiveExtractor(library).Extract(saved, into.string());
    EXPECT_TRUE(result.Ok()) << result.message;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(into)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  KnownMachineScope machine_;
  std::optional<support::ScopedEnv> backend_;
  std::optional<support::ScopedEnv> path_;
  support::TempFolder out_{"feedback-out"};
};

// The process-wide starter allows one package a minute: like every test here, this one
// runs in a process of its own under CTest.
TEST_F(DiagnosisTest, APackageArrivesAtTheUploadSink) {
  PlaceArchiveLibrary();
  const std::string remote_path = feedback::StartDiagnosis().value_or("");
  ASSERT_TRUE(feedback::TheDiagnosisStarter().Wait(std::chrono::seconds(120)));

  const nlohmann::json uploads = tb().Uploads();
  ASSERT_TRUE(uploads.is_array() && uploads.size() == 1u) << uploads.dump();
  EXPECT_EQ(uploads[0]["path"], "/upload/callback_log");
  EXPECT_EQ(uploads[0]["query"], "remote_path=" + remote_path) << "the remote path goes in as it is";
  EXPECT_EQ(remote_path.substr(0, 18), "vantrel/diagnosis/");
  EXPECT_NE(remote_path.find(std::string("/") + kDeviceId + "/"), std::string::npos);

  EXPECT_EQ(UploadedFiles(uploads[0], out_.path()),
            (std::vector<std::string>{"Application.evtx", "System.evtx", "[context_menu]context_menu_20261214",
                                      "[kivo]tombstone_01", "[setup-VantrelStore]setup.log",
                                      "[temp-launcher]launcher.log", "[vantrel-5.1.2.3]engine.log", "diagnosis.log"}));
  EXPECT_EQ(support::ReadFile(out_ / "[vantrel-5.1.2.3]engine.log"), "engine\n");
  EXPECT_EQ(support::ReadFile(out_ / "System.evtx"), "journal of --no-pager\n");
  const std::string summary = support::ReadFile(out_ / "diagnosis.log");
  EXPECT_EQ(summary.substr(0, 59), "CPU: Test CPU @ 3.0GHz\nwindows version: 10.0.22631\nGPU: \nAl");
  EXPECT_NE(summary.find("GUID: 0123456789abcdef0123456789abcdef\nChannelId: 2000\n"), std::string::npos);

  // The archive stays in the temporary root; the package's own folder is gone.
  const std::string ticks = remote_path.substr(remote_path.rfind('/') + 1);
  const std::string archive = base::TemporaryRoot() + "\\VantrelDiagnosis-" + ticks;
  EXPECT_TRUE(fs::is_regular_file(Host(archive)));
  EXPECT_FALSE(fs::exists(Host(feedback::StagingFolderOf(archive))));
}

TEST_F(DiagnosisTest, WithoutTheArchiveLibraryNothingIsPackedOrSent) {
  support::LogCapture log(out_ / "log");
  const DiagnosisPackage package = feedback::MakeDiagnosisPackage(system_clock::now(), kDeviceId);
  EXPECT_FALSE(feedback::CollectDiagnosis(package.archive_file));
  EXPECT_FALSE(fs::exists(Host(package.archive_file)));
  EXPECT_FALSE(fs::exists(Host(feedback::StagingFolderOf(package.archive_file))));
  EXPECT_FALSE(feedback::Upload(package.archive_file, package.remote_path));
  EXPECT_TRUE(tb().Uploads().empty());
  EXPECT_TRUE(Requests().empty());
  EXPECT_NE(log.Text().find("[CollectDiagnosis]: no 7za.dll to pack the diagnosis with"), std::string::npos);
  // This binary carries no module: no package can start, so none is named to the user.
  EXPECT_FALSE(feedback::CanPackDiagnosis());
  EXPECT_FALSE(feedback::StartDiagnosis());
  ASSERT_TRUE(feedback::TheDiagnosisStarter().Wait(std::chrono::seconds(120)));
  EXPECT_TRUE(tb().Uploads().empty());
}

TEST_F(DiagnosisTest, AnArchiveAlreadyThereIsReplacedAndEventLogFailuresArePrinted) {
  path_->Set((prefix_.path() / "empty").string());  // no journal program at all
  const DiagnosisPackage package = feedback::MakeDiagnosisPackage(system_clock::now(), kDeviceId);
  Put(package.archive_file + "\\in\\the\\way.txt", "a folder where the archive goes");
  Put(feedback::StagingFolderOf(package.archive_file) + "\\stale.log", "left by an earlier run");
  PlaceArchiveLibrary();

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(feedback::CollectDiagnosis(package.archive_file));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "EvtExportLog failed for initial export with 2.\nEvtExportLog failed for initial export with 2.\n");
  ASSERT_TRUE(fs::is_regular_file(Host(package.archive_file)));
  const archive_kit::Bit7zLibrary library(VANTREL_TEST_ARCHIVE_MODULE);
  ASSERT_TRUE(archive_kit::ArchiveExtractor(library).Extract(Host(package.archive_file).string(), out_.path().string()).Ok());
  EXPECT_FALSE(fs::exists(out_ / "stale.log"));
  EXPECT_TRUE(fs::exists(out_ / "diagnosis.log"));
}

TEST_F(DiagnosisTest, UploadFailuresAreLoggedWithTheirCodes) {
  support::LogCapture log(out_ / "log");
  const DiagnosisPackage package = feedback::MakeDiagnosisPackage(system_clock::now(), kDeviceId);
  Put(package.archive_file, "7z archive bytes");

  // The backend answers 500.
  ASSERT_TRUE(tb().SetFault("/upload/callback_log", {{"status", 500}, {"times", 1}}));
  EXPECT_FALSE(feedback::Upload(package.archive_file, package.remote_path));
  // It cuts the connection before its answer is whole.
  ASSERT_TRUE(tb().SetFault("/upload/callback_log", {{"status", 200}, {"wrong_length", 10}, {"times", 1}}));
  EXPECT_FALSE(feedback::Upload(package.archive_file, package.remote_path));
  // It is slow, but answers.
  ASSERT_TRUE(tb().SetFault("/upload/callback_log", {{"delay_ms", 1500}, {"times", 1}}));
  EXPECT_TRUE(feedback::Upload(package.archive_file, package.remote_path));
  EXPECT_EQ(tb().Uploads().size(), 1u) << "an answer a fault replaces is given before the upload is kept";
  // It is down.
  backend_->Set(support::DeadUrl());
  EXPECT_FALSE(feedback::Upload(package.archive_file, package.remote_path));

  const std::string text = log.Text();
  std::string missing;
  EXPECT_TRUE(support::InOrder(text, {"[Upload]: upload diagnosis fail, error code [0], http code [500]",
                                      "[Upload]: upload diagnosis fail, error code [18], http code [200]",
                                      "[Upload]: upload diagnosis fail, error code [7], http code [0]"},
                               &missing))
      << missing << "\n" << text;
}

// A backend that takes the upload and never answers, or answers its headers and holds:
// the upload fails as a time-out within the bounds instead of holding its thread.
TEST_F(DiagnosisTest, AStalledUploadFailsAsATimeout) {
  support::ScopedEnv scale("VANTREL_TIME_SCALE", "0.05");
  support::LogCapture log(out_ / "log");
  const DiagnosisPackage package = feedback::MakeDiagnosisPackage(system_clock::now(), kDeviceId);
  Put(package.archive_file, std::string(512 * 1024, 'z'));
  const struct {
    support::StalledPeer::Mode mode;
    const char* line;
  } cases[] = {
      {support::StalledPeer::Mode::kSilent, "[Upload]: upload diagnosis fail, error code [28], http code [0]"},
      {support::StalledPeer::Mode::kHeadersThenHold, "[Upload]: upload diagnosis fail, error code [28], http code [200]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    support::StalledPeer peer(c.mode);
    backend_->Set(peer.Url(""));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(feedback::Upload(package.archive_file, package.remote_path));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  const std::string text = log.Text();
  for (const auto& c : cases) EXPECT_NE(text.find(c.line), std::string::npos) << text;
}

}  // namespace
