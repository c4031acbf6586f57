// The packed installer, run silently as a child process in a fresh prefix: it asks the
// testbed for the components, downloads the real archives, extracts them, runs each setup
// and writes the product's registry values.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/files.h"
#include "tests/support/text.h"

namespace {

using platform::Hive;
using support::InOrder;
using support::ReadFile;

using e2e::kVersion;
using e2e::Part;
using InstallEndToEnd = e2e::EndToEnd;

// Publishes three components of types 1, 2 and 3, none with a failing setup, and runs the packed
// installer silently with a full install. It then checks the registry, the extracted files, the
// setup record, the reported events, the device id and the order of the log.
TEST_F(InstallEndToEnd, InstallsEveryComponentAndRegistersTheProduct) {
  const std::vector<Part> parts{{"MorluneStore", 1}, {"VantrelEngine", 2}, {"VantrelAndroid", 3}};
  Publish(parts);
  // ASSERT stops the test on a nonzero exit, because every later check reads state that only a
  // finished install leaves.
  ASSERT_EQ(installer_.Run({"--mode=2", "--full-install", "1"}), 0) << Log();

  // The same key is read in both hives below; the data value is the Windows-style root of every
  // component folder, so an empty one ends the test.
  const std::string key = base::ProductSettings::Get().MachineKey();
  const std::string data = base::RegReadText(Hive::LocalMachine, key, "VantrelData", "");
  ASSERT_FALSE(data.empty()) << Log();
  EXPECT_FALSE(base::RegReadText(Hive::LocalMachine, key, "InstallPath", "").empty());
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, key, "Version", ""), kVersion);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, key, "ExperimentId", ""), "exp-1");
  // BrandCode is read from the current-user hive; the -1 default makes a missing value fail
  // instead of passing as 0.
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, key, "BrandCode", -1), 0);
  // An engine and an Android subsystem were installed.
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, key, "ClientType", -1), 0);

  // Each setup appends one line to the file named by VANTREL_SETUP_RECORD, e.g.
  // "MorluneStore|--install|1|--no-create-desktop-link|1|--no-create-start-menu-link|1" and a
  // newline, so the whole file must hold the three lines in the order of parts.
  std::string expected_runs;
  for (const auto& part : parts) {
    const auto folder = *platform::ToHostPath(data + "\\Component\\" + part.name);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Setup.exe")) << folder;
    expected_runs += part.name + "|--install|1|--no-create-desktop-link|1|--no-create-start-menu-link|1\n";
  }
  EXPECT_TRUE(std::filesystem::exists(*platform::ToHostPath(data + "\\Component\\MorluneStore\\resources\\icon\\apk.ico")));
  EXPECT_EQ(ReadFile(record_), expected_runs);

  // The install's events reach the report service whole: the record's own fields and the
  // installer's base parameters, from the packed configuration.
  const nlohmann::json events = ReportedEventsWith("common_action", "complete");
  // By the time ReportedEventsWith returns, a common_action event with state complete has been
  // seen, or 10 s have passed.
  std::vector<std::string> actions;
  for (const auto& event : events) {
    SCOPED_TRACE(event.dump());
    const auto& params = event["params"];
    // These checks hold for every event of any code: an app key, event_code equal to the event
    // name, a 36-character uppercase hex-and-dash log id and a 13-digit event time.
    EXPECT_FALSE(event["app_key"].get<std::string>().empty());
    EXPECT_EQ(params.value("event_code", ""), event["event"]);
    EXPECT_TRUE(std::regex_match(params.value("log_id", ""), std::regex("[0-9A-F-]{36}")));
    EXPECT_TRUE(std::regex_match(params.value("event_time", ""), std::regex("[0-9]{13}")));
    // Only common_action events carry the packed configuration; channel_id 4242 comes from the
    // Pack call in the fixture and is compared as a string.
    if (event["event"] != "common_action") continue;
    actions.push_back(params.value("state", ""));
    EXPECT_EQ(params.value("channel_id", ""), "4242");
    EXPECT_EQ(params.value("installer_version", ""), "1.0.0.0");
  }
  // Exactly two common_action states in this order, so a repeated or missing start fails.
  EXPECT_EQ(actions, (std::vector<std::string>{"start", "complete"})) << Log();

  // The component request names the device twice, with the id the installer also keeps as
  // "svid" and in the device profile.
  const std::string svid = base::RegReadText(Hive::LocalMachine, key + "\\Env", "svid", "");
  // The id must be 32 lowercase hex digits and the same in both hives.
  EXPECT_TRUE(std::regex_match(svid, std::regex("[0-9a-f]{32}"))) << svid;
  EXPECT_EQ(base::RegReadText(Hive::CurrentUser, key + "\\Env", "svid", ""), svid);
  // Each component request must name the svid at top level and in env_info; exactly one is
  // expected, so a retried request fails the count.
  int component_requests = 0;
  for (const auto& request : testbed_->Requests()) {
    if (request.value("path", "") != "/v3/pczon_client_update") continue;
    ++component_requests;
    const auto body = nlohmann::json::parse(request.at("body").get<std::string>());
    EXPECT_EQ(body.at("guid"), svid);
    EXPECT_EQ(body.at("env_info").at("guid"), svid);
  }
  EXPECT_EQ(component_requests, 1);
  // The profile must hold the svid as config1 directly under its [Profile] line, with CRLF
  // endings.
  const auto profile = ReadFile(*platform::ToHostPath(
      platform::KnownFolderPath(platform::KnownFolder::RoamingAppData) + "\\Morlune\\brevox\\GlobalMgr.db"));
  EXPECT_NE(profile.find("[Profile]\r\nconfig1=" + svid + "\r\n"), std::string::npos) << profile;

  std::string missing;
  const std::string log = Log();
  // InOrder requires each fragment after the previous one and reports the first one not found
  // through missing; all three downloads must finish before the first install starts.
  EXPECT_TRUE(InOrder(log,
                      {"request compinfo success", "start download MorluneStore", "download success MorluneStore",
                       "start download VantrelEngine", "download success VantrelEngine",
                       "start download VantrelAndroid", "download success VantrelAndroid", "]: download success\n",
                       "set pre registery success", "start install MorluneStore", "extract file success",
                       "execute setup success", "install success MorluneStore", "install success VantrelEngine",
                       "install success VantrelAndroid", "install comps success", "set post registery success"},
                      &missing))
      << "missing in order: " << missing << "\n"
      << log;
}

// VantrelEngine's setup exits 67, and the installer must end with 3.
TEST_F(InstallEndToEnd, FailingSetupEndsWithCode3AndRemovesTheProductKeys) {
  Publish({{"MorluneStore", 1}, {"VantrelEngine", 2, 67}, {"VantrelAndroid", 3}});
  EXPECT_EQ(installer_.Run({"--mode=2", "--full-install", "1"}), 3) << Log();

  // MorluneStore and VantrelEngine ran their setups, while VantrelAndroid, listed after the
  // failing one, never did.
  const std::string record = ReadFile(record_);
  EXPECT_NE(record.find("MorluneStore|"), std::string::npos);
  EXPECT_NE(record.find("VantrelEngine|"), std::string::npos);
  EXPECT_EQ(record.find("VantrelAndroid|"), std::string::npos);
  const std::string log = Log();
  EXPECT_NE(log.find("execute setup fail, code: 67"), std::string::npos) << log;
  EXPECT_NE(log.find("[BadExit]: install comps fail"), std::string::npos) << log;
  // After the failure the product's machine key must no longer exist.
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, base::ProductSettings::Get().MachineKey()));
}

// The manifest answer does not parse: the installer throws and catches the parse error
// itself, and its exception logger leaves a line for it before the error's own line.
TEST_F(InstallEndToEnd, ACaughtParseErrorLeavesACrashLine) {
  // The bad_json fault makes the component answer unparsable; only a nonzero exit is required, not
  // a particular code.
  ASSERT_TRUE(testbed_->SetFault("/v3/pczon_client_update", {{"bad_json", true}}));
  EXPECT_NE(installer_.Run({"--mode=2"}), 0);
  const std::string log = Log();
  std::string missing;
  // The crash line, with the exception code matched literally, must come before the parse error's
  // own line.
  EXPECT_TRUE(InOrder(log, {"][ExceptionHandler]: Crash!!!, exception code: 3765269347, exception address: 0x",
                            "json parse fail"},
                      &missing))
      << missing << "\n" << log;
}

}  // namespace
