// The .apk association: the ClientType rule, both hives, ".apk" written only where it
// differs, and the shell told only when it changed.

#include "common/base/apk_association.h"

#include "common/base/product_values.h"
#include "platform/system_stores.h"
#include "tests/common_base/registration_fixture.h"

namespace registration_test {
namespace {

// The launcher path is unquoted, %1 is quoted, and the command ends with a blank; the first test
// checks that BuildApkOpenCommand produces exactly this.
constexpr const char* kOpenCommand =
    "C:\\Program Files\\Morlune\\Vantrel\\VantrelLauncher.exe --from \"13\" --launch-proc-name "
    "\"VantrelStore.exe\" --local-install \"%1\" ";

class ApkAssociationTest : public RegistrationTest {
 protected:
  // Checks the values an association leaves in one hive: the .apk default, the icon, and the same
  // command under both verbs.
  static void ExpectAssociation(Hive hive) {
    SCOPED_TRACE(hive == Hive::CurrentUser ? "HKCU" : "HKLM");
    EXPECT_EQ(Sz(hive, "Software\\Classes\\.apk"), "Vantrel.apk");
    EXPECT_EQ(Sz(hive, "Software\\Classes\\Vantrel.apk\\DefaultIcon"),
              "C:\\Program Files\\Morlune\\Vantrel\\apk.ico");
    EXPECT_EQ(Sz(hive, "Software\\Classes\\Vantrel.apk\\shell\\open\\command"), kOpenCommand);
    EXPECT_EQ(Sz(hive, "Software\\Classes\\Vantrel.apk\\shell\\使用MorluneZonmart打开\\command"), kOpenCommand);
  }
  // Back to no client type, no association and no notification.
  void Reset() {
    // Both hives are cleared and the notification log is deleted, so each case counts only its own
    // notifications.
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
      base::RegDeleteValue(hive, kMachineKey, "ClientType");
      base::RegDeleteKey(hive, "Software\\Classes\\.apk");
      base::RegDeleteKey(hive, "Software\\Classes\\Vantrel.apk");
    }
    std::filesystem::remove(prefix_.root() / "system" / "shell_notifications.jsonl");
  }
  // Counts only association-changed notifications sent with both the DWORD and flush flags; other
  // shell events are ignored.
  static std::size_t AssocNotifications() {
    std::size_t count = 0;
    for (const auto& n : platform::ShellNotifications()) {
      if (n.event == platform::kShcneAssocChanged && n.flags == (platform::kShcnfDword | platform::kShcnfFlush)) {
        ++count;
      }
    }
    return count;
  }
};

TEST_F(ApkAssociationTest, OpenCommandHasTheUnquotedLauncherAndATrailingBlank) {
  EXPECT_EQ(base::BuildApkOpenCommand(), kOpenCommand);
}

// Registration happens only for client types 0 and 2, and the type is read from the current user
// before the machine. So a user value of 4 blocks a machine value of 0.
TEST_F(ApkAssociationTest, OnlyClientTypes0And2AreAssociated) {
  struct Case {
    std::optional<std::int64_t> user, machine;
    bool associated;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},  // absent: -1
      {1, std::nullopt, false},
      {3, std::nullopt, false},
      {4, 0, false},  // the per-user value wins
      {0, std::nullopt, true},
      {2, std::nullopt, true},
      {std::nullopt, 2, true},  // only the machine's
  };
  for (const auto& c : cases) {
    Reset();
    if (c.user) {
      ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, kMachineKey, "ClientType", *c.user));
    }
    if (c.machine) {
      ASSERT_TRUE(base::RegWriteInteger(Hive::LocalMachine, kMachineKey, "ClientType", *c.machine));
    }
    // The trace shows the client type as it is read, so a failing row names its value.
    SCOPED_TRACE(base::ReadClientType());
    EXPECT_EQ(base::RegisterApkAssociation(), c.associated);
    // An association is written to both hives and announced once; otherwise neither class key
    // exists in either hive and nothing is announced.
    if (c.associated) {
      ExpectAssociation(Hive::CurrentUser);
      ExpectAssociation(Hive::LocalMachine);
      EXPECT_EQ(AssocNotifications(), 1u);
    } else {
      for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        EXPECT_FALSE(platform::RegistryKey::Open(hive, "Software\\Classes\\.apk"));
        EXPECT_FALSE(platform::RegistryKey::Open(hive, "Software\\Classes\\Vantrel.apk"));
      }
      EXPECT_EQ(AssocNotifications(), 0u);
    }
  }
}

TEST_F(ApkAssociationTest, AnExistingAssociationIsNotRewrittenAndNotAnnounced) {
  ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, kMachineKey, "ClientType", 0));
  // Stored as REG_EXPAND_SZ: it reads as "Vantrel.apk", and a rewrite would make it REG_SZ.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    auto k = platform::RegistryKey::Create(hive, "Software\\Classes\\.apk");
    ASSERT_TRUE(k && k->Set({"", RegType::ExpandSz, "Vantrel.apk", 0, {}}));
  }
  // Matching text counts as registered. The class keys are still written, as the command check
  // below shows, but .apk keeps its type and the shell is not told.
  EXPECT_TRUE(base::RegisterApkAssociation());
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    EXPECT_EQ(Value(hive, "Software\\Classes\\.apk", "")->type, RegType::ExpandSz);
    EXPECT_EQ(Sz(hive, "Software\\Classes\\Vantrel.apk\\shell\\open\\command"), kOpenCommand);
  }
  EXPECT_EQ(AssocNotifications(), 0u);
}

// One hive differs and the other already matches. The differing hive is rewritten, and the shell
// is told once rather than once per hive.
TEST_F(ApkAssociationTest, ADifferentAssociationInOneHiveIsTakenOverAndAnnouncedOnce) {
  ASSERT_TRUE(base::RegWriteInteger(Hive::LocalMachine, kMachineKey, "ClientType", 2));
  ASSERT_TRUE(base::RegWriteText(Hive::CurrentUser, "Software\\Classes\\.apk", "", "Other.apk"));
  ASSERT_TRUE(base::RegWriteText(Hive::LocalMachine, "Software\\Classes\\.apk", "", "Vantrel.apk"));
  EXPECT_TRUE(base::RegisterApkAssociation());
  ExpectAssociation(Hive::CurrentUser);
  ExpectAssociation(Hive::LocalMachine);
  EXPECT_EQ(AssocNotifications(), 1u);
}

}  // namespace
}  // namespace registration_test
