// The registration module of the install task: the switch to normal mode on a prefix with
// an installed product, with the recording fakes in place of the context-menu programs.

#include "impl/product_registration.h"

#include <signal.h>

#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/marks.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/fake_programs.h"
#include "tests/support/installed_product.h"
#include "tests/support/text.h"

namespace {

using namespace task_test;
using namespace support;
using ::testing::ElementsAre;
using platform::Hive;

// Both the prepared installed product and the switch use this version; the first test expects it
// back as the uninstall entry's DisplayVersion.
constexpr const char* kVersion = "5.1.0.7";
// The presence of this key under LocalMachine is how the tests tell whether the uninstall entry
// has been written yet.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
// HasLink joins this name to a known folder's path, and the first test expects it in the logged
// link lines.
constexpr const char* kLinkName = "MorluneZonmart-畅玩手机软件游戏.lnk";

// What the peers were told, and whether the uninstall entry was there by then.
class RecordingPeers : public impl::SwitchModePeers {
 public:
  // Besides recording the pair, this checks the uninstall key at the moment of the call, so the
  // test can tell whether the entry was registered before the store was told. Each call overwrites
  // the flag.
  void TellStore(std::optional<bool> show_tray, std::optional<bool> show_main_window) override {
    std::lock_guard lock(mutex_);
    store_messages.push_back({show_tray, show_main_window});
    uninstall_entry_before_message = platform::RegistryKey::Open(Hive::LocalMachine, kUninstallKey).has_value();
  }
  void QueryAssistant() override {
    std::lock_guard lock(mutex_);
    ++assistant_queries;
  }
  // Returns a copy under the lock, so the test thread can read while the switch runs on another
  // thread, as in the hanging test.
  std::vector<std::pair<std::optional<bool>, std::optional<bool>>> StoreMessages() {
    std::lock_guard lock(mutex_);
    return store_messages;
  }
  int AssistantQueries() {
    std::lock_guard lock(mutex_);
    return assistant_queries;
  }
  // Stays false until TellStore runs; the tests read it only after SwitchToNormalMode has
  // returned.
  bool uninstall_entry_before_message = false;

 private:
  // Guards the recorded calls, because the module may call the peers on the std::async thread
  // while the test reads them.
  std::mutex mutex_;
  std::vector<std::pair<std::optional<bool>, std::optional<bool>>> store_messages;
  int assistant_queries = 0;
};

class ProductRegistrationTest : public ::testing::Test {
 protected:
  // ASSERT_NO_FATAL_FAILURE ends the test at once if preparing the installed product failed,
  // instead of switching a half-built prefix.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(support::PrepareInstalledProduct(prefix, fakes, kVersion)); }

  // True only when a shell link named kLinkName can be read in that folder.
  static bool HasLink(platform::KnownFolder folder) {
    return platform::ReadShellLink(platform::KnownFolderPath(folder) + "\\" + kLinkName).has_value();
  }
  static bool HasApkAssociation() {
    return platform::RegistryKey::Open(Hive::CurrentUser, "Software\\Classes\\Vantrel.apk\\shell\\open\\command")
        .has_value();
  }

  // Positional options with the third one false. The first test shows this set creates both links
  // and yields the store message (true, false).
  static constexpr task::SwitchOptions kAll{true, true, false, true, true, true};

  // Members are built in declaration order: fakes needs prefix.root(), and module needs config and
  // peers, so these must stay above their users.
  TempPrefix prefix;
  config::GlobalConfig config;
  support::FakePrograms fakes{VANTREL_FAKE_PROGRAM, prefix.root()};
  // Shared with the module, so the test sees every call the module makes.
  std::shared_ptr<RecordingPeers> peers = std::make_shared<RecordingPeers>();
  impl::ProductRegistrationModule module{config, peers};
};

// Checks each product resource once the switch succeeds, then uses the log to check the order in
// which they were done.
TEST_F(ProductRegistrationTest, SwitchRestoresTheLibraryThenRegistersEverythingInOrder) {
  LogCapture log(prefix.root() / "log");
  // ASSERT so that the later checks do not run against a failed switch.
  ASSERT_TRUE(module.SwitchToNormalMode(kVersion, kAll));

  EXPECT_EQ(support::ReadFile(HostOf(StoreUiLibrary())), "store ui library");
  EXPECT_TRUE(HasLink(platform::KnownFolder::Desktop));
  EXPECT_TRUE(HasLink(platform::KnownFolder::CommonPrograms));
  EXPECT_TRUE(base::IsMarkSet(base::kDesktopLinkMark));
  EXPECT_TRUE(HasApkAssociation());
  const std::string classic = ClassicContextMenuExtension();
  // Each run is recorded as program|arguments in start order: uninstall, silent unregister of the
  // classic extension, then install.
  EXPECT_THAT(fakes.Lines(), ElementsAre("PCzonContextMenuApp.exe|/u", "regsvr32|/s|/u|" + classic,
                                         "PCzonContextMenuApp.exe|/i"));
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, kUninstallKey, "DisplayVersion", ""), kVersion);
  EXPECT_EQ(base::RegReadText(Hive::ClassesRoot, "Vantrel", "", ""), "Vantrel class");
  EXPECT_THAT(peers->StoreMessages(), ElementsAre(std::pair{std::optional(true), std::optional(false)}));
  EXPECT_TRUE(peers->uninstall_entry_before_message);
  EXPECT_EQ(peers->AssistantQueries(), 1);

  // InOrder stores here the first expected log line it could not find in sequence, and the message
  // prints it on failure.
  std::string missing;
  EXPECT_TRUE(support::InOrder(log.Text(),
                               {"store ui dll restored", "Desktop\\" + std::string(kLinkName) + ": true",
                                "Programs\\" + std::string(kLinkName) + ": true", "apk association: true",
                                "PCzonContextMenuApp.exe /u", "PCzonContextMenuApp.exe /i",
                                "uninstall entry: true, url protocol: true"},
                               &missing))
      << missing;
}

// The first two options false leave out both links and the desktop mark but not the association.
// With the third and fifth options swapped, the store message flips to (false, true).
TEST_F(ProductRegistrationTest, ShortcutsOnlyWhenAskedAndTheStoreHearsThePresentation) {
  ASSERT_TRUE(module.SwitchToNormalMode(kVersion, {false, false, true, true, false, true}));
  EXPECT_FALSE(HasLink(platform::KnownFolder::Desktop));
  EXPECT_FALSE(HasLink(platform::KnownFolder::CommonPrograms));
  EXPECT_FALSE(base::IsMarkSet(base::kDesktopLinkMark));
  EXPECT_TRUE(HasApkAssociation());
  EXPECT_THAT(peers->StoreMessages(), ElementsAre(std::pair{std::optional(false), std::optional(true)}));
}

// Held for all ten attempts: nothing else happens.
TEST_F(ProductRegistrationTest, ALibraryThatCannotBeRestoredRegistersNothing) {
  // A directory in place of the backup file makes every restore attempt fail.
  std::filesystem::remove(HostOf(StoreUiBackup()));
  std::filesystem::create_directories(HostOf(StoreUiBackup()));
  LogCapture log(prefix.root() / "log");
  EXPECT_FALSE(module.SwitchToNormalMode(kVersion, kAll));

  EXPECT_FALSE(std::filesystem::exists(HostOf(StoreUiLibrary())));
  EXPECT_FALSE(HasLink(platform::KnownFolder::Desktop));
  EXPECT_FALSE(HasLink(platform::KnownFolder::CommonPrograms));
  EXPECT_FALSE(HasApkAssociation());
  // No helper program may be started once the restore has failed.
  EXPECT_TRUE(fakes.Runs().empty());
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, kUninstallKey));
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::ClassesRoot, "Vantrel"));
  EXPECT_TRUE(peers->StoreMessages().empty());
  EXPECT_EQ(peers->AssistantQueries(), 0);
  const std::string text = log.Text();
  // The retry bound: attempt 10 is logged and attempt 11 never is.
  EXPECT_THAT(text, ::testing::HasSubstr("restore store ui dll, attempt 10: "));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("attempt 11")));
}

// The switch waits for each context-menu program as long as it runs. What comes before
// it is done meanwhile; what comes after waits for it, and nothing else does.
TEST_F(ProductRegistrationTest, AHangingContextMenuProgramHoldsUpOnlyWhatFollowsIt) {
  // Each run of this program stays alive until it is ended from outside.
  fakes.SetHanging("PCzonContextMenuApp.exe");
  // Runs on its own thread so the test can watch the switch while it is blocked.
  auto switched = std::async(std::launch::async, [&] { return module.SwitchToNormalMode(kVersion, kAll); });
  // Declared after the future: a failed assertion ends the fakes before the future waits.
  struct EndHanging {
    const FakePrograms& fakes;
    ~EndHanging() { fakes.EndRunning("PCzonContextMenuApp.exe"); }
  } end_hanging{fakes};

  // Waits until the first context-menu run has been recorded.
  ASSERT_TRUE(fakes.WaitForRuns(1));
  EXPECT_EQ(fakes.Runs()[0].Line(), "PCzonContextMenuApp.exe|/u");
  // 200 ms with no result shows that the switch is still blocked in the first run.
  EXPECT_EQ(switched.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(std::filesystem::exists(HostOf(StoreUiLibrary())));
  EXPECT_TRUE(HasLink(platform::KnownFolder::Desktop));
  EXPECT_TRUE(HasLink(platform::KnownFolder::CommonPrograms));
  EXPECT_TRUE(HasApkAssociation());
  // The uninstall entry comes after the context-menu programs, so it is not written yet.
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, kUninstallKey));
  EXPECT_TRUE(peers->StoreMessages().empty());

  // Ended from outside, each start counts as failed and the switch goes on.
  ASSERT_EQ(::kill(static_cast<pid_t>(fakes.Runs()[0].pid), SIGTERM), 0);
  // Run 1 is the regsvr32 unregister, so three runs mean the install run has started.
  ASSERT_TRUE(fakes.WaitForRuns(3));
  EXPECT_EQ(fakes.Runs()[2].Line(), "PCzonContextMenuApp.exe|/i");
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, kUninstallKey));
  ASSERT_EQ(::kill(static_cast<pid_t>(fakes.Runs()[2].pid), SIGTERM), 0);

  // Both context-menu runs were killed, yet the switch still reports success.
  EXPECT_TRUE(switched.get());
  EXPECT_TRUE(platform::RegistryKey::Open(Hive::LocalMachine, kUninstallKey));
  EXPECT_EQ(peers->StoreMessages().size(), 1u);
  EXPECT_EQ(peers->AssistantQueries(), 1);
}

TEST_F(ProductRegistrationTest, AutoStartSwitchesNeedTheirConfigurationValue) {
  // A value of 0 is written unchanged into both switches.
  config.auto_start_market = 0;
  ASSERT_TRUE(module.WriteAutoStartSwitches());
  const std::string key = MachineKey() + "\\Settings\\VantrelStore";
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, key, "VantrelAutoStartSwitch", -1), 0);
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, key, "AppStoreAutoStartSwitch", -1), 0);

  config.auto_start_market.reset();
  // With no configuration value, std::bad_optional_access escapes and no default is written.
  EXPECT_THROW(module.WriteAutoStartSwitches(), std::bad_optional_access);
}

}  // namespace
