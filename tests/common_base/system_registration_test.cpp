// The uninstall entry, the URL protocol and the auto-start switches, read back from the
// registry with their exact texts and types.

#include "common/base/system_registration.h"

#include "tests/common_base/registration_fixture.h"

namespace registration_test {
namespace {

// Uninstall entry key under HKLM.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
constexpr const char* kInstallDir = "C:\\Program Files\\Morlune\\Vantrel";

TEST_F(RegistrationTest, UninstallEntryThenUrlProtocol) {
  // One call writes both the uninstall entry and the URL protocol keys checked below.
  ASSERT_TRUE(base::RegisterUninstallInfo("5.1.0.7"));

  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayIcon"), std::string(kInstallDir) + "\\Uninstall.exe");
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayName"), "MorluneZonmart");
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "DisplayVersion"), "5.1.0.7");
  // rfind at position 0 returning 0 means the publisher text starts with the prefix.
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "Publisher").rfind("Morlune", 0), 0u);
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "UninstallString"),
            "\"C:\\Program Files\\Morlune\\Vantrel\\Uninstall.exe\" --oem-uninstall=0");

  const std::string launcher = std::string(kInstallDir) + "\\VantrelLauncher.exe";
  // Sz without a name reads the key's default value.
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel"), "Vantrel class");
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel", "URL Protocol"), launcher);
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel\\DefaultIcon"), launcher + ",1");
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel\\shell\\open\\command"),
            "\"C:\\Program Files\\Morlune\\Vantrel\\VantrelLauncher.exe\" \"%1\"");
  // The two keys between are made empty: no default value, nothing else.
  for (const char* key : {"Vantrel\\shell", "Vantrel\\shell\\open"}) {
    const auto k = platform::RegistryKey::Open(Hive::ClassesRoot, key);
    ASSERT_TRUE(k) << key;
    EXPECT_TRUE(k->Values().empty()) << key;
  }
  // HKCR is the machine's classes.
  EXPECT_EQ(Sz(Hive::LocalMachine, "SOFTWARE\\Classes\\Vantrel"), "Vantrel class");
}

TEST_F(RegistrationTest, PathsFollowTheRegisteredInstallRoot) {
  // A registered InstallPath replaces the default root in every written path.
  ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, kMachineKey, "InstallPath", "D:\\Apps\\Vantrel"));
  ASSERT_TRUE(base::RegisterUninstallInfo("1.0.0.3"));
  EXPECT_EQ(Sz(Hive::LocalMachine, kUninstallKey, "UninstallString"), "\"D:\\Apps\\Vantrel\\Uninstall.exe\" --oem-uninstall=0");
  EXPECT_EQ(Sz(Hive::ClassesRoot, "Vantrel", "URL Protocol"), "D:\\Apps\\Vantrel\\VantrelLauncher.exe");
}

TEST_F(RegistrationTest, AutoStartSwitchesAreTheTruthValue) {
  const std::string key = std::string(kMachineKey) + "\\Settings\\VantrelStore";
  // Any nonzero setting, including -1 and 7, is stored as 1, and 0 stays 0; both switches always
  // get the same value.
  for (const auto& [configured, written] : {std::pair{1, 1}, {0, 0}, {7, 1}, {-1, 1}}) {
    SCOPED_TRACE(configured);
    ASSERT_TRUE(base::WriteAutoStartSwitches(configured));
    EXPECT_EQ(Qword(Hive::LocalMachine, key, "VantrelAutoStartSwitch"), written);
    EXPECT_EQ(Qword(Hive::LocalMachine, key, "AppStoreAutoStartSwitch"), written);
  }
  // Machine-wide only.
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::CurrentUser, key));
}

TEST_F(RegistrationTest, EmptyNameAndTextMakeOnlyTheKey) {
  // An empty name with empty text creates the key but no default value.
  ASSERT_TRUE(base::RegWriteText(Hive::CurrentUser, "Software\\A\\B", "", ""));
  const auto k = platform::RegistryKey::Open(Hive::CurrentUser, "Software\\A\\B");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->Values().empty());
  // An empty text under a name is a value.
  ASSERT_TRUE(base::RegWriteText(Hive::CurrentUser, "Software\\A\\B", "named", ""));
  EXPECT_EQ(Sz(Hive::CurrentUser, "Software\\A\\B", "named"), "");
}

}  // namespace
}  // namespace registration_test
