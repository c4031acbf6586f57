/*
 * Tests the stores that stand in for system services inside a test prefix: a clipboard that keeps
 * the last text, a firewall rule store kept as JSON in the prefix's system folder, an append-only
 * log of shell change notifications, and event log export through a fake journalctl found on PATH.
 * Firewall changes must replace rules by name, must not overwrite a malformed store, and must not
 * lose rules when two helper processes and this process change the store at the same time. Event
 * log export turns the channel and time query into journalctl arguments and must leave no file
 * behind when it fails.
 */
#include "platform/system_stores.h"

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/process.h"
#include "test_support.h"
#include "tests/support/child_process.h"

namespace {

using namespace objects_test;

class SystemStoresTest : public PrefixTest {};

TEST_F(SystemStoresTest, ClipboardKeepsTheLastText) {
  // A fresh prefix starts with an empty clipboard.
  EXPECT_FALSE(platform::GetClipboardText());
  const std::string text = "Diagnosis Path: a/b\nChannel Id: 7\ncode-2-d0-0-d1-404-d2-0-d3-0";
  ASSERT_TRUE(platform::SetClipboardText(text));
  EXPECT_EQ(platform::GetClipboardText(), text);
  ASSERT_TRUE(platform::SetClipboardText("second"));
  EXPECT_EQ(platform::GetClipboardText(), "second");
}

TEST_F(SystemStoresTest, FirewallRulesAddReplaceRemove) {
  // Finding or removing in an empty store both fail.
  EXPECT_FALSE(platform::FirewallFindRule("Vantrel Installer"));
  EXPECT_FALSE(platform::FirewallRemoveRule("Vantrel Installer"));
  ASSERT_TRUE(platform::FirewallAddRule("Vantrel Installer", "/opt/a/vantrel-installer"));
  ASSERT_TRUE(platform::FirewallAddRule("Other", "C:\\x.exe"));
  EXPECT_EQ(platform::FirewallFindRule("Vantrel Installer"), "/opt/a/vantrel-installer");
  // Adding under an existing name replaces its program, so the count stays at 2.
  ASSERT_TRUE(platform::FirewallAddRule("Vantrel Installer", "/opt/b/vantrel-installer"));
  EXPECT_EQ(platform::FirewallFindRule("Vantrel Installer"), "/opt/b/vantrel-installer");
  EXPECT_EQ(platform::FirewallRules()->size(), 2u);
  EXPECT_TRUE(platform::FirewallRemoveRule("Vantrel Installer"));
  EXPECT_FALSE(platform::FirewallFindRule("Vantrel Installer"));
  EXPECT_EQ(platform::FirewallFindRule("Other"), "C:\\x.exe");
}

TEST_F(SystemStoresTest, MalformedFirewallStoreIsNeverOverwritten) {
  const fs::path store = prefix_ / "system" / "firewall.json";
  // Bad JSON, a non-object, a rule without a program and a rule that is a plain string are each
  // malformed.
  for (const std::string bad : {"{not json", "[]", R"({"r":{"enabled":true}})", R"({"r":"x"})"}) {
    SCOPED_TRACE(bad);
    WriteFile(store, bad);
    EXPECT_FALSE(platform::FirewallAddRule("Vantrel Installer", "/x"));
    EXPECT_FALSE(platform::FirewallRemoveRule("r"));
    EXPECT_FALSE(platform::FirewallFindRule("r"));
    EXPECT_FALSE(platform::FirewallRules());
    // Every call failed and the file is byte for byte as written.
    EXPECT_EQ(ReadFile(store), bad);
  }
}

// Two processes adding rules at once: every rule of both must be there afterwards.
TEST_F(SystemStoresTest, ConcurrentFirewallChangesLoseNothing) {
  std::vector<pid_t> pids;
  for (const std::string tag : {"first", "second"}) {
    const pid_t pid = support::StartProgram(kHelper, {"firewall-add", tag, "C:\\Apps"});
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  // And this process removes rules it added itself meanwhile.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(platform::FirewallAddRule("mine-" + std::to_string(i), "/x"));
    if (i % 2 == 0) {
      ASSERT_TRUE(platform::FirewallRemoveRule("mine-" + std::to_string(i)));
    }
  }
  for (pid_t pid : pids) EXPECT_EQ(support::WaitExit(pid), 0);
  const auto rules = platform::FirewallRules();
  ASSERT_TRUE(rules);
  // 225 is 2 helpers × 100 rules plus the 25 odd-numbered mine- rules: 50 are added here and the
  // 25 even ones removed.
  EXPECT_EQ(rules->size(), 225u);
  for (const std::string tag : {"first", "second"}) {
    for (int i = 0; i < 100; ++i) {
      const std::string name = tag + "-" + std::to_string(i);
      EXPECT_EQ(platform::FirewallFindRule(name), "C:\\Apps\\" + name);
    }
  }
}

TEST_F(SystemStoresTest, ShellNotificationsAreKeptInOrder) {
  EXPECT_TRUE(platform::ShellNotifications().empty());
  const std::uint32_t flags = platform::kShcnfDword | platform::kShcnfFlush;
  ASSERT_TRUE(platform::ShellChangeNotify(platform::kShcneAssocChanged, flags));
  // A damaged line (say, from a crash mid-write elsewhere) does not hide the others.
  std::ofstream(prefix_ / "system" / "shell_notifications.jsonl", std::ios::app) << "{\"event\":\n";
  // Appended after the damaged line; reading skips that line, so two entries come back, not three.
  ASSERT_TRUE(platform::ShellChangeNotify(0x2, 0));
  const auto seen = platform::ShellNotifications();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, 0x08000000u);
  EXPECT_EQ(seen[0].flags, 0x1003u);
  EXPECT_EQ(seen[0].pid, static_cast<long>(getpid()));
  EXPECT_EQ(seen[1].event, 2u);
}

class EventLogTest : public PrefixTest {
 protected:
  void SetUp() override {
    PrefixTest::SetUp();
    tools_ = root_ / "tools";
    fs::create_directories(tools_);
    fs::create_symlink(kHelper, tools_ / "journalctl");
    // The host path of the Windows target that the export tests write to.
    target_ = *platform::ToHostPath("C:\\Temp\\stage\\System.evtx");
    fs::create_directories(target_.parent_path());
  }
  fs::path tools_;
  fs::path target_;
};

TEST_F(EventLogTest, WritesTheJournalWithItsBounds) {
  ScopedEnv path("PATH", tools_.string() + ":" + getenv("PATH"));
  const fs::path record = root_ / "record.json";
  ScopedEnv rec("VANTREL_TEST_RECORD", record.string());
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The query's bound of 259200000 ms is 259200 s, so --since must be about 259200 s before now;
  // the window allows 1 s before and 60 s after.
  ASSERT_EQ(platform::ExportEventLog("System", "Event[System[TimeCreated[timediff(@SystemTime) <= 259200000]]]",
                                     "C:\\Temp\\stage\\System.evtx"),
            0);
  // The file holds what the fake journalctl printed.
  EXPECT_EQ(ReadFile(target_), "journal line one\njournal line two\n");
  const auto args = nlohmann::json::parse(ReadFile(record)).get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[3], "--system");
  ASSERT_TRUE(args[4].starts_with("--since=@"));
  // 9 is the length of "--since=@".
  const long long since = std::stoll(args[4].substr(9));
  EXPECT_GE(since, before - 259200 - 1);
  EXPECT_LE(since, before - 259200 + 60);

  ASSERT_EQ(platform::ExportEventLog("Application", "*", target_.string()), 0);
  const auto app_args = nlohmann::json::parse(ReadFile(record)).get<std::vector<std::string>>();
  // With "*" and the Application channel, neither --system nor --since is passed.
  EXPECT_EQ(app_args.size(), 3u) << "no channel filter and no time bound";
}

TEST_F(EventLogTest, FailuresLeaveNoFile) {
  {
    ScopedEnv path("PATH", tools_.string() + ":" + getenv("PATH"));
    ScopedEnv fail("VANTREL_TEST_FAIL", "1");
    // A failing journalctl passes its own exit code back; the Security channel is unsupported and
    // gives kErrorChannelNotFound.
    EXPECT_EQ(platform::ExportEventLog("System", "*", "C:\\Temp\\stage\\System.evtx"), 1);
    EXPECT_EQ(platform::ExportEventLog("Security", "*", "C:\\Temp\\stage\\System.evtx"),
              platform::kErrorChannelNotFound);
    EXPECT_NE(platform::ExportEventLog("System", "*", "C:\\Temp\\missing\\System.evtx"), 0);
    EXPECT_EQ(platform::ExportEventLog("System", "*", "relative.evtx"), platform::kErrorFileNotFound);
  }
  {
    ScopedEnv path("PATH", (root_ / "empty").string());
    EXPECT_EQ(platform::ExportEventLog("System", "*", "C:\\Temp\\stage\\System.evtx"), platform::kErrorFileNotFound);
  }
  // After all those failures the stage folder is still empty, and the missing folder was not
  // created.
  EXPECT_TRUE(fs::is_empty(target_.parent_path())) << "no partial or temporary file may stay";
  EXPECT_FALSE(fs::exists(*platform::ToHostPath("C:\\Temp\\missing")));
}

}  // namespace
