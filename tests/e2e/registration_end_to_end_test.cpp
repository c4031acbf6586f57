// Registration end to end, in child processes on fresh prefixes: a silent full install
// through the packed installer against the testbed ends registered with its shortcuts,
// and the repair of an installed product (BrandCode 10, store UI library missing) really
// repairs.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/fake_programs.h"
#include "tests/support/files.h"
#include "tests/support/installed_product.h"
#include "tests/support/run_tool.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text.h"

namespace {

using e2e::kVersion;
using e2e::Part;
using InstallEndToEnd = e2e::EndToEnd;
using namespace support;
using platform::Hive;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Uninstall entry under LocalMachine that both fixtures read.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
// Base name of the desktop and programs shortcuts; the install also records it as LastLnk.
constexpr const char* kLinkName = "MorluneZonmart-畅玩手机软件游戏";

std::string MachineKey() { return base::ProductSettings::Get().MachineKey(); }
// Returns "<missing>" for an absent value, so a failed check shows that marker instead of an empty
// string; an empty name reads the key's default value.
std::string Sz(Hive hive, const std::string& key, const std::string& name = "") {
  return base::RegReadText(hive, key, name, "<missing>");
}
std::string LinkPath(platform::KnownFolder folder) {
  return platform::KnownFolderPath(folder) + "\\" + kLinkName + ".lnk";
}

class RegistrationEndToEnd : public InstallEndToEnd {
 protected:
  // Base SetUp runs first so the prefix exists, then a fake regsvr32 is installed; fakes_.Runs()
  // later shows whether registration ran.
  void SetUp() override {
    InstallEndToEnd::SetUp();
    ASSERT_TRUE(fakes_.InstallRegsvr32());
  }
  // Built after the base class members, so prefix_.root() is ready here.
  support::FakePrograms fakes_{VANTREL_FAKE_PROGRAM, prefix_.root()};
};

TEST_F(RegistrationEndToEnd, SilentInstallEndsRegisteredWithItsShortcuts) {
  Publish({{"MorluneStore", 1}, {"VantrelEngine", 2}, {"VantrelAndroid", 3}});
  // "--full-install" and "1" are passed as two separate arguments.
  ASSERT_EQ(installer_.Run({"--mode=2", "--full-install", "1"}), 0) << Log();

  // An empty default makes a missing InstallPath fail the next assertion, which stops the test
  // before paths are built from it.
  const std::string install = base::RegReadText(Hive::LocalMachine, MachineKey(), "InstallPath", "");
  ASSERT_FALSE(install.empty()) << Log();
  const std::string launcher = install + "\\VantrelLauncher.exe";

  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayIcon"), install + "\\Uninstall.exe");
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayName"), "MorluneZonmart");
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayVersion"), kVersion);
  // rfind with start 0 checks that Publisher begins with "Morlune".
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "Publisher").rfind("Morlune", 0), 0u);
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "UninstallString"),
            "\"" + install + "\\Uninstall.exe\" --oem-uninstall=0");

  // These four checks cover the "Vantrel" URL protocol: class name, handler, icon index 1 and open
  // command.
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel"), "Vantrel class");
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel", "URL Protocol"), launcher);
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel\\DefaultIcon"), launcher + ",1");
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel\\shell\\open\\command"), "\"" + launcher + "\" \"%1\"");

  const std::string settings = MachineKey() + "\\Settings\\VantrelStore";
  // A default of -1 tells a missing switch apart from one written as 0.
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, settings, "VantrelAutoStartSwitch", -1), 1);
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, settings, "AppStoreAutoStartSwitch", -1), 1);

  // Both shortcuts, as a person would look at them.
  for (const auto& [folder, from] : {std::pair{platform::KnownFolder::Desktop, "2"},
                                     std::pair{platform::KnownFolder::CommonPrograms, "4"}}) {
    // The tool prints the link's target and then its arguments, and the whole output is compared
    // exactly.
    const auto run = support::RunTool(VANTREL_MACHINE_BIN, {"link", "show", LinkPath(folder)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, launcher + "\n--from \"" + from + "\" --launch-proc-name \"VantrelStore.exe\" \n\n\n");
  }
  EXPECT_EQ(Sz(Hive::CurrentUser, MachineKey() + "\\Env\\Values", "LastLnk"), kLinkName);
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, MachineKey() + "\\Mark", "pczon.sdk.desktop_link.mark", 0), 1);

  // An ordinary install leaves the .apk association and the context menus alone.
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::CurrentUser, "Software\\Classes\\.apk"));
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::ClassesRoot, ".apk"));
  // No runs of the fake programs means the context menu extensions were never registered.
  EXPECT_TRUE(fakes_.Runs().empty());

  std::string missing;
  // InOrder needs each line to appear after the one before it, and it fills missing for the
  // failure message.
  EXPECT_TRUE(support::InOrder(Log(),
                               {"set pre registery success", "install comps success", "set post registery success",
                                "[RegisterUninstallInfo]: uninstall entry: true, url protocol: true",
                                "[WriteAutoStartSwitches]: auto start switches 1: true",
                                "install_task exit, success", "Desktop\\" + std::string(kLinkName) + ".lnk: true",
                                "Programs\\" + std::string(kLinkName) + ".lnk: true"},
                               &missing))
      << "missing in order: " << missing << "\n"
      << Log();
}

// An installed product whose store UI library is gone, on Windows 11, repaired by a
// windowless run of the installer's own start-up.
class RepairEndToEnd : public ::testing::Test {
 protected:
  // The installed product is given BrandCode 10 and a file for the AI context menu extension, so
  // the repair has that extension to unregister and register again.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(support::PrepareInstalledProduct(prefix_, fakes_, kVersion));
    ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, MachineKey(), "BrandCode", 10));
    ASSERT_TRUE(support::WriteFile(HostOf(AiContextMenuExtension()), "x"));
    ASSERT_TRUE(repairer_.Copy());
    // The repair runner is packed with the installed product's version as its main version.
    ASSERT_EQ(repairer_.Pack(std::string(R"({"install_mode":2,"pullup_type":0,"vantrel_main_version":")") + kVersion +
                             "\"}"),
              0);
  }

  static std::string Log() { return support::InstallerLog(); }

  support::TempPrefix prefix_;
  // ScopedEnv sets a variable for the fixture's lifetime: pauses are scaled to zero and reports go
  // to a local address.
  support::ScopedEnv time_scale_{"VANTREL_TIME_SCALE", "0"};
  support::ScopedEnv report_{"VANTREL_REPORT_SERVICE", "127.0.0.1:9"};
  support::FakePrograms fakes_{VANTREL_FAKE_PROGRAM, prefix_.root()};
  support::PackedInstaller repairer_{prefix_.root(), VANTREL_REPAIR_RUNNER_BIN, VANTREL_PACK_BIN};
};

TEST_F(RepairEndToEnd, RestoresTheLibraryAndRegistersEverythingAgain) {
  // No arguments: the task comes from the packed settings.
  ASSERT_EQ(repairer_.Run({}), 0) << Log();
  const std::string log = Log();
  // The runner's start-up must choose a reinstall task under the window driver.
  EXPECT_THAT(log, HasSubstr("][WinMain]: driver: InstallWindow, task: Reinstall\n"));

  // The library must come back with the contents of its backup; the next test removes that backup.
  EXPECT_EQ(support::ReadFile(HostOf(StoreUiLibrary())), "store ui library");
  EXPECT_TRUE(platform::ReadShellLink(LinkPath(platform::KnownFolder::Desktop)));
  EXPECT_TRUE(platform::ReadShellLink(LinkPath(platform::KnownFolder::CommonPrograms)));
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    EXPECT_EQ(Sz(hive, "Software\\Classes\\.apk"), "Vantrel.apk");
  }
  const std::string classic = ClassicContextMenuExtension();
  const std::string ai = AiContextMenuExtension();
  // Exact order: both extensions are unregistered, the context menu app installs, and then only
  // the AI extension is registered again.
  EXPECT_THAT(fakes_.Lines(), ElementsAre("PCzonContextMenuApp.exe|/u", "regsvr32|/s|/u|" + classic,
                                          "regsvr32|/s|/u|" + ai, "PCzonContextMenuApp.exe|/i", "regsvr32|/s|" + ai));
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayVersion"), kVersion);
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel"), "Vantrel class");
  // A repair keeps what the product had.
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, MachineKey(), "BrandCode", 0), 10);

  std::string missing;
  // The order runs from the restored library through the registrations to completion.
  EXPECT_TRUE(support::InOrder(log,
                               {"store ui dll restored", "apk association: true", "PCzonContextMenuApp.exe /i",
                                "uninstall entry: true, url protocol: true",
                                "assistant query result: ", "]: NotifyComplete\n"},
                               &missing))
      << "missing in order: " << missing << "\n"
      << log;
}

// Without a backup the library can't be restored; the runner gives up after its tenth attempt and
// exits with 105.
TEST_F(RepairEndToEnd, ABackupThatCannotBeCopiedFailsTheRepairAndRegistersNothing) {
  std::filesystem::remove(HostOf(StoreUiBackup()));
  EXPECT_EQ(repairer_.Run({}), 105) << Log();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("restore store ui dll, attempt 10: "));
  EXPECT_THAT(log, HasSubstr("[BadExit]: switch to normal mode fail"));

  // None of the repair's registrations happen: no library, shortcuts, association or uninstall
  // entry, and no fake program runs.
  EXPECT_FALSE(std::filesystem::exists(HostOf(StoreUiLibrary())));
  EXPECT_FALSE(platform::ReadShellLink(LinkPath(platform::KnownFolder::Desktop)));
  EXPECT_FALSE(platform::ReadShellLink(LinkPath(platform::KnownFolder::CommonPrograms)));
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::CurrentUser, "Software\\Classes\\.apk"));
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, kUninstallKey));
  EXPECT_TRUE(fakes_.Runs().empty());
  // The product's keys stay after a failed repair.
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, MachineKey(), "BrandCode", 0), 10);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, MachineKey(), "Version", ""), kVersion);
}

}  // namespace
