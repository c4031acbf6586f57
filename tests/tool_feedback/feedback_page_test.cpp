/*
 * Tests how the installer builds the text and address used to ask for support, and what opening
 * that address does. ErrorCodeText turns a run result into text, and FeedbackPageUrl folds that
 * text or a package path into a query built from machine facts and environment settings.
 * OpenFeedbackPage and OpenFeedbackUrl open an address in a browser, and when asked they also
 * start a diagnosis package and put its description on the clipboard. The fixture stands in a
 * recording script for the browser, points the backend at the testbed and gives the process-wide
 * config a failed run result, so each test can read back the opened addresses, the clipboard and
 * the testbed's uploads.
 */
#include "tool/feedback_page.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/feedback/diagnosis.h"
#include "common/net/backend_paths.h"
#include "global_config/global_config.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"
#include "platform/clipboard.h"
#include "platform/system_stores.h"
#include "tests/feedback/feedback_test_support.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/testbed_test.h"
#include "task/error_codes.h"
#include "tool/client_update_request.h"

namespace {

using namespace feedback_test;
using support::ScopedEnv;

// Registry key where TheAddressOfTheFeedbackPage writes a Version value under each hive, so
// FeedbackPageUrl has registered versions to report.
constexpr const char* kMachineKey = "SOFTWARE\\Morlune\\Vantrel";

// Copies the result code and each of the four sub codes into the config by index, so
// config.sub_codes must hold at least four entries.
void SetRunResult(config::GlobalConfig& config, int code, std::array<int, 4> sub_codes) {
  config.error_code = code;
  for (std::size_t i = 0; i < sub_codes.size(); ++i) config.sub_codes[i] = sub_codes[i];
}

// The support site and a recording browser: a fake "xdg-open" first on PATH appends each
// address it is given to a file.
class FeedbackPageTest : public support::TestbedTest {
 protected:
  // The base set up runs first because the steps below call tb() for the backend address.
  void SetUp() override {
    TestbedTest::SetUp();
    const fs::path tools = prefix_.path() / "tools";
    // The script appends its first argument and a newline to the file named by
    // VANTREL_TEST_OPENED, so every address the code opens becomes one line of opened_.
    ASSERT_TRUE(support::WriteFile(tools / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$VANTREL_TEST_OPENED\"\n"));
    // The script must be executable, or the PATH lookup for xdg-open cannot run it.
    fs::permissions(tools / "xdg-open", fs::perms::owner_all);
    // The tools folder comes first so the recording script is found before any real xdg-open,
    // while the usual system commands stay reachable.
    path_.Set(tools.string() + ":/usr/bin:/bin");
    opened_env_.Set(opened_.string());
    display_.Unset();
    wayland_.Unset();
    // Uploads go to the testbed, which is where tb().Uploads() later finds the sent package.
    backend_.Set(tb().Url(""));
    // The process-wide config gets code 2 with 404 in the second sub code, which is why the
    // expected texts end in "code-2-d0-0-d1-404-d2-0-d3-0".
    SetRunResult(config::GlobalConfig::Get(), 2, {0, 404, 0, 0});
  }

  // The addresses the browser was given, once `count` of them arrived.
  std::vector<std::string> Opened(std::size_t count) {
    // Polls every 10 ms for at most 3000 rounds, about 30 seconds, and stops as soon as `count`
    // lines are present. It returns whatever was read even when fewer arrived, so callers check
    // the size themselves.
    for (int i = 0; i < 3000 && support::ReadLines(opened_).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return support::ReadLines(opened_);
  }

  KnownMachineScope machine_;
  // The base class is built before these members, so prefix_ already holds its path when this
  // initializer uses it.
  fs::path opened_ = prefix_.path() / "opened.txt";
  ScopedEnv path_{"PATH"};
  ScopedEnv opened_env_{"VANTREL_TEST_OPENED"};
  ScopedEnv display_{"DISPLAY"};
  ScopedEnv wayland_{"WAYLAND_DISPLAY"};
  ScopedEnv backend_{"VANTREL_BACKEND_URL"};
  // These three values appear verbatim in the expected head of the page address: the site, the
  // avatar in quotes and the product number in the path.
  ScopedEnv support_{"VANTREL_SUPPORT_URL", "https://support.test/"};
  ScopedEnv avatar_{"VANTREL_SUPPORT_AVATAR_URL", "https://support.test/logo.png"};
  ScopedEnv product_{"VANTREL_FEEDBACK_PRODUCT", "482913"};
};

// Each number is written as a signed decimal after its label, so a negative value gives a double
// dash, e.g. code -1 becomes "code--1". A default config gives all zeros.
TEST(ErrorCodeTextTest, TheRunResultAndItsFourSubCodes) {
  config::GlobalConfig config;
  EXPECT_EQ(tool::ErrorCodeText(config), "code-0-d0-0-d1-0-d2-0-d3-0");
  SetRunResult(config, 2, {0, 404, 0, 0});
  EXPECT_EQ(tool::ErrorCodeText(config), "code-2-d0-0-d1-404-d2-0-d3-0");
  // INT_MIN is spelled as -2147483647 - 1 because the literal 2147483648 does not fit an int. It
  // prints in full as "-2147483648".
  SetRunResult(config, -1, {-2, 3, 2147483647, -2147483647 - 1});
  EXPECT_EQ(tool::ErrorCodeText(config), "code--1-d0--2-d1-3-d2-2147483647-d3--2147483648");
}

TEST_F(FeedbackPageTest, TheAddressOfTheFeedbackPage) {
  config::GlobalConfig config;
  SetRunResult(config, 2, {0, 404, 0, 0});
  const std::string head =
      "https://support.test/product/482913?nickname=隐士cdef&avatar=\"https://support.test/logo.png\""
      "&openid=0123456789abcdef0123456789abcdef&clientInfo=Test CPU @ 3.0GHz|Alpha GPU;Zeta GPU|16";

  // With an installer version set, clientVersion is that version alone.
  config.version = "5.6.7.8";
  EXPECT_EQ(tool::FeedbackPageUrl(config, tool::ErrorCodeText(config)),
            head + "&clientVersion=5.6.7.8&osVersion=windows|10.0.22631"
                   "&customInfo=vantrel-install|code-2-d0-0-d1-404-d2-0-d3-0|null|null|null|0");

  // Without an installer version: the registered versions and the maker.
  config.version = "";
  // With an empty version, clientVersion becomes the machine value, the user value and a maker
  // name, joined by '|'.
  base::RegWriteText(base::Hive::LocalMachine, kMachineKey, "Version", "7.0.0.1");
  base::RegWriteText(base::Hive::CurrentUser, kMachineKey, "Version", "7.0.0.2");
  // A package path passed as the second argument fills the same customInfo slot where the
  // error-code text stood.
  EXPECT_EQ(tool::FeedbackPageUrl(config, "vantrel/diagnosis/2026/12/14/id/1.7z"),
            head + "&clientVersion=7.0.0.1|7.0.0.2|Morlune&osVersion=windows|10.0.22631"
                   "&customInfo=vantrel-install|vantrel/diagnosis/2026/12/14/id/1.7z|null|null|null|0");
  // An empty second argument is written as "null" in that slot.
  EXPECT_NE(tool::FeedbackPageUrl(config, "").find("&customInfo=vantrel-install|null|null|null|null|0"),
            std::string::npos);
}

// A machine whose names hold characters that would end or forge a query value.
class OddMachine : public KnownMachine {
 public:
  // '&', '#', '%' and '+' come out as %26, %23, %25 and %2B, while spaces stay as they are (see
  // the expectation below).
  std::string ProcessorName() override { return "A&B #1 100%+"; }
  // A two-character id appears whole after the nickname prefix, where the known machine's longer
  // id showed only its last four characters.
  std::string DeviceId() override { return "ab"; }
};

TEST_F(FeedbackPageTest, NamesCannotCutTheQuery) {
  feedback::SetMachineFacts(std::make_shared<OddMachine>());
  config::GlobalConfig config;
  const std::string url = tool::FeedbackPageUrl(config, "x");
  // The '&' right after "ab" shows the nickname value ends there and is not cut or extended.
  EXPECT_NE(url.find("nickname=隐士ab&"), std::string::npos) << url;
  EXPECT_NE(url.find("&clientInfo=A%26B %231 100%25%2B|Alpha GPU;Zeta GPU|16&"), std::string::npos) << url;
}

TEST_F(FeedbackPageTest, WithoutADiagnosisTheClipboardIsLeftAlone) {
  // Passing false starts no diagnosis, so nothing is copied or uploaded, and the page carries the
  // run result instead of a package path.
  tool::OpenFeedbackPage(false);
  const auto opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("&customInfo=vantrel-install|code-2-d0-0-d1-404-d2-0-d3-0|null|null|null|0"))
      << opened[0];
  EXPECT_FALSE(platform::GetClipboardText());
  EXPECT_TRUE(tb().Uploads().empty());
}

// The process-wide starter allows one package a minute: like every test here, this one
// runs in a process of its own under CTest.
TEST_F(FeedbackPageTest, ClicksWithinAMinuteMakeOnePackageAndCopyItEachTime) {
  PlaceArchiveLibrary();
  tool::OpenFeedbackPage(true);
  const auto first = platform::GetClipboardText();
  // Replacing the clipboard proves the second click copies the text again rather than leaving the
  // first copy in place.
  platform::PutOnClipboard("something else");
  tool::OpenFeedbackPage(true);
  const auto second = platform::GetClipboardText();
  // A caller-given address is opened unchanged, but the diagnosis text is still copied.
  tool::OpenFeedbackUrl("https://support.test/faq", true);
  const auto third = platform::GetClipboardText();
  // Waits up to 120 seconds for the single package to be made and sent before the uploads are
  // read.
  ASSERT_TRUE(feedback::TheDiagnosisStarter().Wait(std::chrono::seconds(120)));

  const nlohmann::json uploads = tb().Uploads();
  ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
  const std::string query = uploads[0]["query"];
  // The upload query is "remote_path=<path>", and dropping that prefix leaves the path the
  // clipboard and page must name.
  const std::string remote_path = query.substr(std::string("remote_path=").size());
  ASSERT_TRUE(first && second && third);
  // Clipboard layout: a "Diagnosis Path:" line, a "Channel Id:" line, then the run result text.
  EXPECT_EQ(*first, "Diagnosis Path: " + remote_path + "\nChannel Id: 2000\ncode-2-d0-0-d1-404-d2-0-d3-0");
  EXPECT_EQ(*second, *first) << "copied again, naming the package on its way";
  EXPECT_EQ(*third, *first);

  // The browsers were not waited for: their addresses may arrive in any order.
  const auto opened = Opened(3);
  ASSERT_EQ(opened.size(), 3u);
  const std::string with_package = "&customInfo=vantrel-install|" + remote_path + "|null|null|null|0";
  // Both page opens name the package, and the address given directly is opened once as it was
  // given.
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                          [&](const std::string& url) { return url.ends_with(with_package); }),
            2);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "https://support.test/faq"), 1);
}

// Help is asked for most after a download failed, before any extraction wrote the archive
// module: the package is still made with the module this binary carries, and sent.
TEST_F(FeedbackPageTest, AfterARefusedManifestRequestThePackageIsMadeAndSent) {
  // The testbed answers the client update path with 503, so the request fails and records
  // kErrorRequest as the run result.
  ASSERT_TRUE(tb().SetFault(std::string(net::kClientUpdatePath), {{"status", 503}}));
  config::GlobalConfig& config = config::GlobalConfig::Get();
  EXPECT_FALSE(tool::RequestClientUpdateInfo(config));
  ASSERT_EQ(config.error_code, task::kErrorRequest);
  // No extraction has run yet, so no archive module sits in the install temp folder.
  EXPECT_FALSE(fs::exists(Host(base::ProductSettings::Get().TempFolder(base::kTempInstallResources) + "\\7za.dll")));

  tool::OpenFeedbackPage(true);
  const auto clipboard = platform::GetClipboardText();
  ASSERT_TRUE(feedback::TheDiagnosisStarter().Wait(std::chrono::seconds(120)));

  const nlohmann::json uploads = tb().Uploads();
  ASSERT_EQ(uploads.size(), 1u) << uploads.dump();
  const std::string remote_path = uploads[0]["query"].get<std::string>().substr(std::string("remote_path=").size());
  ASSERT_TRUE(clipboard);
  // Called without arguments, ErrorCodeText reads the process-wide config, which now holds
  // kErrorRequest.
  EXPECT_EQ(*clipboard, "Diagnosis Path: " + remote_path + "\nChannel Id: 2000\n" + tool::ErrorCodeText());
  const auto opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("&customInfo=vantrel-install|" + remote_path + "|null|null|null|0")) << opened[0];

  // The third upload part is the package as the testbed saved it. It is unpacked with the test's
  // own archive module to show it is a readable archive holding diagnosis.log.
  const std::string saved = uploads[0]["parts"][2]["saved_as"];
  const archive_kit::Bit7zLibrary library(VANTREL_TEST_ARCHIVE_MODULE);
  const auto listed = archive_kit::ArchiveExtractor(library).Extract(saved, (prefix_.path() / "unpacked").string());
  ASSERT_TRUE(listed.Ok()) << listed.message;
  EXPECT_TRUE(fs::is_regular_file(prefix_.path() / "unpacked" / "diagnosis.log"));
}

// After the shutdown stopped the starter no package starts: the clipboard and the page
// name the run result alone, never a package path that names nothing.
TEST_F(FeedbackPageTest, WithNoPackageToNameTheTextsCarryTheRunResultAlone) {
  // Once the starter is stopped, OpenFeedbackPage(true) can start no package.
  feedback::StopDiagnosis(std::chrono::seconds(30));
  tool::OpenFeedbackPage(true);
  const auto clipboard = platform::GetClipboardText();
  ASSERT_TRUE(clipboard);
  // Without a package, the "Diagnosis Path:" line is left out entirely.
  EXPECT_EQ(*clipboard, "Channel Id: 2000\ncode-2-d0-0-d1-404-d2-0-d3-0");
  const auto opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("&customInfo=vantrel-install|code-2-d0-0-d1-404-d2-0-d3-0|null|null|null|0"))
      << opened[0];
  EXPECT_TRUE(tb().Uploads().empty());
}

}  // namespace
