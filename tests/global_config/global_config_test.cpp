/*
 * Tests how GlobalConfig builds its settings from an install document and the command line, and
 * what Init then logs and writes to the registry. Each fixture test first writes a machine
 * description with one drive C into a temporary prefix and starts the log. Run prepends a program
 * name, calls SetCommandLine and then Init, ends the log and returns its text, which the tests
 * search for exact lines. The last two tests skip Init: one calls ParseCmd directly for each
 * option, and the other sets fields by hand to check the IsAppRequest and IsSdkSource predicates.
 */
#include "global_config/global_config.h"

#include <gtest/gtest.h>

#include "common/base/log.h"
#include "global_config/config_block.h"
#include "common/base/registry_values.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace {

using platform::Hive;
using support::ReadFile;
using support::TempPrefix;

// Machine key that Init writes ChannelId and InstallSource under when the product is not
// installed; the tests read both back from it.
constexpr const char* kMachineKey = "SOFTWARE\\Morlune\\Vantrel";

class GlobalConfigInit : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_.WriteMachine(R"({"drives":[{"letter":"C","file_system":"NTFS","solid_state":false,"free_bytes":10000}]})");
    // Logging must start here because every fixture test searches the log file that LogFilePath
    // names.
    ASSERT_TRUE(base::LogStart());
    log_file_ = base::LogFilePath();
  }
  // Ends logging for any test that never reaches Run, which ends it itself.
  void TearDown() override { base::LogEnd(); }

  // Runs Init over the arguments and hands back the log text.
  std::string Run(config::GlobalConfig& c, std::vector<std::string> args, bool installed = false) {
    // The first element stands in the program-name slot, so the options that follow are parsed
    // from the second position on.
    args.insert(args.begin(), "VantrelInstaller.exe");
    c.SetCommandLine(args);
    c.Init(installed);
    // The log is ended before the file is read, so the returned text covers the whole Init run.
    base::LogEnd();
    return ReadFile(log_file_);
  }

  TempPrefix prefix_;
  std::filesystem::path log_file_;
};

// Without arguments the running binary's own block fails its magic check, the empty source fails
// to parse, and every default stands: channel 2000, client_type -1, install_mode 0, version
// 1.0.0.0. Because installed is false, Init still stores ChannelId 2000 and an empty
// InstallSource.
TEST_F(GlobalConfigInit, RunningBinaryWithoutBlockKeepsDefaults) {
  config::GlobalConfig c;
  const std::string log = Run(c, {});
  EXPECT_NE(log.find("][ReadInstallConfig]: compare magic failed."), std::string::npos) << log;
  // The source is logged even when it is empty, which is why the expected line ends right after
  // "install source: ".
  EXPECT_NE(log.find("][InitInstallConfig]: install source: \n"), std::string::npos) << log;
  EXPECT_NE(log.find("][InitInstallConfig]: parse install json failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("][ParseCmd]: [PullupType]: 1 [InstallMode]: 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][Init]: install version: 1.0.0.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][Init]: set channel id: 2000\n"), std::string::npos) << log;
  EXPECT_EQ(c.channel_id, 2000u);
  EXPECT_EQ(c.client_type, -1);
  EXPECT_EQ(c.install_mode, 0);
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 2000);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, kMachineKey, "InstallSource", "absent"), "");
  EXPECT_EQ(c.install_directory, "C:\\Program Files\\Morlune\\Vantrel");
  EXPECT_EQ(c.download_directory, "C:\\VantrelData\\Component");
}

// The pseudo-protocol value is blanked inside both raw copies and kept whole in its own field. rid
// "7" is the rid query parameter of that URL. Each carousel URL becomes an entry that is not ready
// and has no local file.
TEST_F(GlobalConfigInit, FromSourceDocumentWithPseudoProtocol) {
  config::GlobalConfig c;
  const std::string source =
      R"({"channel_id":31,"version":"5.1.0.2","client_pseudo_protocol":"vantrel://client/windowActive?rid=7&x=1",)"
      R"("carousel_image_url":["http://h/a.png","http://h/b.png"]})";
  const std::string log = Run(c, {"--from-source=" + source});
  const std::string cut =
      R"({"channel_id":31,"version":"5.1.0.2","client_pseudo_protocol":"",)"
      R"("carousel_image_url":["http://h/a.png","http://h/b.png"]})";
  EXPECT_EQ(c.raw_config, cut);
  EXPECT_EQ(c.raw_config_copy, cut);
  EXPECT_EQ(c.client_pseudo_protocol, "vantrel://client/windowActive?rid=7&x=1");
  EXPECT_EQ(c.rid, "7");
  ASSERT_EQ(c.carousel.size(), 2u);
  EXPECT_EQ(c.carousel[1].url, "http://h/b.png");
  EXPECT_FALSE(c.carousel[1].ready);
  EXPECT_TRUE(c.carousel[1].local_file.empty());
  // The log shows the source exactly as given, while the registry's InstallSource holds the cut
  // copy.
  EXPECT_NE(log.find("install source: " + source + "\n"), std::string::npos) << log;
  // With --from-source present, the appended block of the binary is not read at all, so its magic
  // failure must be absent.
  EXPECT_EQ(log.find("compare magic failed."), std::string::npos) << "the block must not be read";
  EXPECT_NE(log.find("][Init]: install version: 5.1.0.2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][Init]: set channel id: 31\n"), std::string::npos) << log;
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 31);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, kMachineKey, "InstallSource", ""), cut);
}

// Options override the document: channel 123 replaces 31 and client-type -1 replaces 4. A
// non-numeric --mode is skipped, so the document's install_mode 1 stays, and an unknown option
// does not stop parsing. An option followed by its value as a separate word
// ("--download-directory", "E:\\dl") acts like the "=" form.
TEST_F(GlobalConfigInit, OptionsWinOverTheDocument) {
  config::GlobalConfig c;
  const std::string log =
      Run(c, {"--from-source", R"({"channel_id":31,"install_mode":1,"pullup_type":3,"client_type":4})",
              "--force-channel=123", "--mode=abc", "--show-install-tips=5", "--client-type=-1", "--unknown=1",
              "--download-directory", "E:\\dl", "--install-action", "1", "--app-id=com.x", "--full-install=0",
              "--window-config={\"w\":1}", "--pseudo-protocol=vantrel://a?rid=9"});
  EXPECT_EQ(c.channel_id, 123u);
  EXPECT_NE(log.find("][ParseCmd]: [ForceChannel][Origin]:31 [Force]: 123\n"), std::string::npos) << log;
  // Pullup type 3 and install mode 1 come from the document because no option replaces them.
  EXPECT_NE(log.find("][ParseCmd]: [PullupType]: 3 [InstallMode]: 1\n"), std::string::npos) << log;
  EXPECT_EQ(c.install_mode, 1);  // "abc" is ignored
  // Any nonzero value, here 5, turns show_install_tips on.
  EXPECT_TRUE(c.show_install_tips);
  EXPECT_FALSE(c.full_install);
  EXPECT_FALSE(c.disable_self_update);
  EXPECT_EQ(c.client_type, -1);
  EXPECT_EQ(c.download_directory, "E:\\dl");
  EXPECT_EQ(c.install_action, 1);
  EXPECT_EQ(c.app_id, "com.x");
  EXPECT_EQ(c.window_config, "{\"w\":1}");
  EXPECT_EQ(c.rid, "9");
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 123);
}

// A boolean in the numeric install_mode key voids the whole document, so channel_id falls back to
// 2000 although the text says 9. "--mode" with "2" still applies afterwards.
TEST_F(GlobalConfigInit, BadDocumentLeavesDefaultsButOptionsStillApply) {
  config::GlobalConfig c;
  const std::string log = Run(c, {R"(--from-source={"install_mode":true,"channel_id":9})", "--mode", "2"});
  EXPECT_NE(log.find("][InitInstallConfig]: parse install json failed: "), std::string::npos) << log;
  // The rejected text is logged after " raw: " so the failing input can be seen.
  EXPECT_NE(log.find(R"( raw: {"install_mode":true,"channel_id":9})"), std::string::npos) << log;
  EXPECT_EQ(c.channel_id, 2000u);
  EXPECT_EQ(c.install_mode, 2);
  EXPECT_TRUE(c.carousel.empty());
}

// With installed set, Init neither logs the channel line nor writes either value; the fallbacks -1
// and "absent" come back, which shows both values are missing.
TEST_F(GlobalConfigInit, InstalledProductWritesNothing) {
  config::GlobalConfig c;
  const std::string log = Run(c, {R"(--from-source={"channel_id":9})"}, /*installed=*/true);
  EXPECT_EQ(log.find("set channel id"), std::string::npos);
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", -1), -1);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, kMachineKey, "InstallSource", "absent"), "absent");
}

TEST_F(GlobalConfigInit, ReadsTheAppendedBlockOfAFile) {
  config::GlobalConfig c;
  const auto file = prefix_.root() / "installer";
  // The file is "program" followed by the block, so ReadInstallConfigFrom must find the block
  // after arbitrary leading bytes.
  std::ofstream(file, std::ios::binary) << "program" << config::MakeConfigBlock(R"({"channel_id":5})");
  c.ReadInstallConfigFrom(file);
  EXPECT_EQ(c.raw_config, R"({"channel_id":5})");
  EXPECT_EQ(c.raw_config_copy, c.raw_config);
}

// Every case first proves its check fails on a fresh config, so the default really differs. It
// then passes once the option is parsed. Note that --app-install-mode lands in install_priority.
TEST(GlobalConfigTests, EveryOptionReachesItsField) {
  using config::GlobalConfig;
  struct Case {
    std::string arg;
    bool (*check)(const GlobalConfig&);
  } cases[] = {
      {"--force-channel=9", [](const GlobalConfig& c) { return c.channel_id == 9u; }},
      {"--mode=2", [](const GlobalConfig& c) { return c.install_mode == 2; }},
      {"--pullup-type=3", [](const GlobalConfig& c) { return c.pullup_type == 3; }},
      {"--show-install-tips=1", [](const GlobalConfig& c) { return c.show_install_tips; }},
      {"--disable-self-update=1", [](const GlobalConfig& c) { return c.disable_self_update; }},
      {"--full-install=1", [](const GlobalConfig& c) { return c.full_install; }},
      {"--auto-start-market=0", [](const GlobalConfig& c) { return c.auto_start_market == 0; }},
      {"--client-type=6", [](const GlobalConfig& c) { return c.client_type == 6; }},
      {"--create-desktop-link=0", [](const GlobalConfig& c) { return c.create_desktop_link == 0; }},
      {"--create-start-menu-link=0", [](const GlobalConfig& c) { return c.create_start_menu_link == 0; }},
      {"--show-tray-icon=0", [](const GlobalConfig& c) { return c.show_tray_icon == 0; }},
      {"--engine-type=4", [](const GlobalConfig& c) { return c.engine_type == 4; }},
      {"--install-action=2", [](const GlobalConfig& c) { return c.install_action == 2; }},
      {"--install-ui=1", [](const GlobalConfig& c) { return c.install_ui == 1; }},
      {"--app-install-mode=1", [](const GlobalConfig& c) { return c.install_priority == 1; }},
      {"--auto-authorize=1", [](const GlobalConfig& c) { return c.auto_authorize == 1; }},
      {"--app-id=com.a.b", [](const GlobalConfig& c) { return c.app_id == "com.a.b"; }},
      {"--download-directory=D:\\x", [](const GlobalConfig& c) { return c.download_directory == "D:\\x"; }},
      {"--pseudo-protocol=vantrel://p", [](const GlobalConfig& c) { return c.client_pseudo_protocol == "vantrel://p"; }},
      {"--sdk-product=Game", [](const GlobalConfig& c) { return c.sdk_product == "Game"; }},
      {"--window-config=w", [](const GlobalConfig& c) { return c.window_config == "w"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    GlobalConfig g;
    EXPECT_FALSE(c.check(g)) << "the default already matches; the case proves nothing";
    g.SetCommandLine({"VantrelInstaller.exe", c.arg});
    // The command line must have parsed with no errors, so a failing check points at ParseCmd and
    // not at option syntax.
    EXPECT_TRUE(g.cmd.Errors().empty()) << g.cmd.ErrorText();
    // Only ParseCmd runs here, so neither the document nor the registry is involved.
    g.ParseCmd();
    EXPECT_TRUE(c.check(g));
  }
}

// Per the table, an app request needs a non-empty app_id with app_pullup_type 0 or absent. Ids
// under the "com.pczonsdk.install." prefix, including the bare prefix, are not app requests, but
// "com.pczonsdk.installx" is one.
TEST(GlobalConfigTests, AppRequestAndSdkSource) {
  struct Case {
    std::string app_id;
    std::optional<int> app_pullup_type;
    bool app_request;
  } cases[] = {
      {"", 0, false},
      {"com.example.game", 0, true},
      {"com.example.game", 2, false},
      {"com.example.game", std::nullopt, true},
      {"com.pczonsdk.install.x", 0, false},
      {"com.pczonsdk.install.", 0, false},
      {"com.pczonsdk.installx", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_id);
    config::GlobalConfig g;
    g.app_id = c.app_id;
    g.app_pullup_type = c.app_pullup_type;
    EXPECT_EQ(g.IsAppRequest(), c.app_request);
  }
  config::GlobalConfig g;
  // IsSdkSource needs exactly "PczonSdk": a case change or a trailing space fails it, and so does
  // empty.
  for (auto [trace, sdk] : {std::pair{"PczonSdk", true}, {"pczonsdk", false}, {"PczonSdk ", false}, {"", false}}) {
    g.source_trace = trace;
    EXPECT_EQ(g.IsSdkSource(), sdk) << trace;
  }
}

}  // namespace
