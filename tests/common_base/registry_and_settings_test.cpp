/*
 * Checks the typed registry helpers, the hive rules of the product values, the folders that the
 * product settings derive from the registry, and URL splitting. Each Registry test owns a fresh
 * TempPrefix, so it starts without the values earlier tests wrote. SetRaw stores values of an
 * exact type, which shows how the typed readers treat types they do not accept. The ParseUrl cases
 * need no prefix and run as a plain test.
 */
#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/base/registry_values.h"
#include "common/base/url_parse.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/temp_prefix.h"

namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;
using support::TempPrefix;

constexpr const char* kMachineKey = "SOFTWARE\\Morlune\\Vantrel";

// Creates the key and any missing parents, then stores the value with its type as given; the
// ASSERTs end the calling test on failure.
void SetRaw(Hive hive, const std::string& key, RegValue value) {
  auto k = platform::RegistryKey::Create(hive, key);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->Set(value));
}

class Registry : public ::testing::Test {
 protected:
  TempPrefix prefix_;
};

TEST_F(Registry, TypedReadsTakeOnlyTheirTypes) {
  // The braces fill name, type, text, number and byte data in that order; only the field that
  // matches the type carries data.
  SetRaw(Hive::LocalMachine, kMachineKey, {"q", RegType::Qword, "", 42, {}});
  SetRaw(Hive::LocalMachine, kMachineKey, {"d", RegType::Dword, "", 42, {}});
  SetRaw(Hive::LocalMachine, kMachineKey, {"s", RegType::Sz, "text", 0, {}});
  SetRaw(Hive::LocalMachine, kMachineKey, {"e", RegType::ExpandSz, "%TEMP%\\x", 0, {}});
  SetRaw(Hive::LocalMachine, kMachineKey, {"b", RegType::Binary, "", 0, {1, 2}});
  struct Case {
    const char* name;
    std::int64_t integer;
    std::string text;
  } cases[] = {
      {"q", 42, "dflt"}, {"d", -5, "dflt"}, {"s", -5, "text"}, {"e", -5, "%TEMP%\\x"}, {"b", -5, "dflt"},
      {"missing", -5, "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, c.name, -5), c.integer);
    EXPECT_EQ(base::RegReadText(Hive::LocalMachine, kMachineKey, c.name, "dflt"), c.text);
  }
  // A missing key falls back to the default just as a missing value does.
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, "SOFTWARE\\Nothing", "q", 7), 7);
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, kMachineKey, "q", 7), 7);  // hives are apart
}

TEST_F(Registry, WritesCreateKeysAndDeletesRemove) {
  const std::string key = std::string(kMachineKey) + "\\Deep\\Er";
  // The three-level key does not exist yet; the write must create every level of it.
  ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, key, "n", -3));
  ASSERT_TRUE(base::RegWriteText(Hive::CurrentUser, key, "t", "v"));
  EXPECT_EQ(platform::RegistryKey::Open(Hive::CurrentUser, key)->Get("n")->type, RegType::Qword);
  EXPECT_EQ(platform::RegistryKey::Open(Hive::CurrentUser, key)->Get("t")->type, RegType::Sz);
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, key, "n", 0), -3);
  EXPECT_TRUE(base::RegDeleteValue(Hive::CurrentUser, key, "n"));
  // Deleting from a key that does not exist reports false rather than creating the key.
  EXPECT_FALSE(base::RegDeleteValue(Hive::CurrentUser, "SOFTWARE\\Nothing", "n"));
  // Deleting the parent key "Deep" also removes "Er" beneath it, so the text read afterwards falls
  // back to "gone".
  EXPECT_TRUE(base::RegDeleteKey(Hive::CurrentUser, std::string(kMachineKey) + "\\Deep"));
  EXPECT_EQ(base::RegReadText(Hive::CurrentUser, key, "t", "gone"), "gone");
}

TEST_F(Registry, HiveRulesOfProductValues) {
  // ClientType: HKCU first, HKLM when HKCU gives -1.
  EXPECT_EQ(base::ReadClientType(), -1);
  base::RegWriteInteger(Hive::LocalMachine, kMachineKey, "ClientType", 3);
  EXPECT_EQ(base::ReadClientType(), 3);
  base::RegWriteInteger(Hive::CurrentUser, kMachineKey, "ClientType", 5);
  EXPECT_EQ(base::ReadClientType(), 5);
  // WriteClientType writes both hives, and the reads below check each one.
  ASSERT_TRUE(base::WriteClientType(8));
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ClientType", 0), 8);
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, kMachineKey, "ClientType", 0), 8);

  // api_debug_mode: either hive may turn it on.
  struct Case {
    std::optional<int> user, machine;
    bool on;
  } cases[] = {{{}, {}, false}, {1, 0, true}, {0, 1, true}, {2, {}, false}, {{}, 1, true}};
  for (const Case& c : cases) {
    base::RegDeleteValue(Hive::CurrentUser, kMachineKey, "api_debug_mode");
    base::RegDeleteValue(Hive::LocalMachine, kMachineKey, "api_debug_mode");
    if (c.user) base::RegWriteInteger(Hive::CurrentUser, kMachineKey, "api_debug_mode", *c.user);
    if (c.machine) base::RegWriteInteger(Hive::LocalMachine, kMachineKey, "api_debug_mode", *c.machine);
    EXPECT_EQ(base::IsApiDebugMode(), c.on);
  }

  // ChannelId keeps the low 32 bits, unsigned.
  ASSERT_TRUE(base::WriteChannelId(0x1'0000'0007ull));
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 7);
  ASSERT_TRUE(base::WriteChannelId(0xFFFF'FFFFull));
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, kMachineKey, "ChannelId", 0), 0xFFFF'FFFFll);

  // The svid goes under the Env subkey in both hives.
  ASSERT_TRUE(base::WriteSvid("dev-1"));
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, std::string(kMachineKey) + "\\Env", "svid", ""), "dev-1");
  EXPECT_EQ(base::RegReadText(Hive::CurrentUser, std::string(kMachineKey) + "\\Env", "svid", ""), "dev-1");

  // AppStoreLaunchTime counts only as REG_QWORD.
  SetRaw(Hive::CurrentUser, kMachineKey, {"AppStoreLaunchTime", RegType::Dword, "", 99, {}});
  EXPECT_EQ(base::ReadAppStoreLaunchTime(), 0);
}

TEST_F(Registry, EmptyRegistryGivesDefaultFolders) {
  auto& s = base::ProductSettings::Get();
  s.SetProductName("Vantrel");
  EXPECT_EQ(s.MachineKey(), kMachineKey);
  EXPECT_EQ(s.InstallRoot(), "C:\\Program Files\\Morlune\\Vantrel");
  EXPECT_EQ(s.DataFolder(), "C:\\VantrelData");
  EXPECT_EQ(s.AppsFolder(), "C:\\VantrelData\\app");
  EXPECT_EQ(s.RegisteredVersion(1), "1.0.0.0");
  EXPECT_EQ(s.VersionFolder(1), "C:\\Program Files\\Morlune\\Vantrel\\Application\\1.0.0.0");
  // The test expects these folders to exist on the host once the settings have been asked for
  // them.
  for (const char* folder : {"C:\\Program Files\\Morlune\\Vantrel\\Application\\1.0.0.0", "C:\\VantrelData\\app"}) {
    EXPECT_TRUE(std::filesystem::is_directory(*platform::ToHostPath(folder))) << folder;
  }
}

TEST_F(Registry, KeysAndFoldersByKind) {
  auto& s = base::ProductSettings::Get();
  s.SetProductName("Vantrel");
  // Kinds 0 and 1 share the machine key. Kind 7 is past the table and gives an empty key.
  const std::string keys[] = {kMachineKey,           "SOFTWARE\\Morlune\\Vantrel", "SOFTWARE\\VantrelBox",
                              "SOFTWARE\\Morlune\\Image", "SOFTWARE\\Morlune\\ZcmpfRuntime",
                              "SOFTWARE\\Morlune\\RvGamer", "SOFTWARE\\Morlune\\TikoApplet"};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(s.KeyOfType(t), keys[t]) << t;
  EXPECT_EQ(s.KeyOfType(7), "");

  base::RegWriteText(Hive::LocalMachine, kMachineKey, "InstallPath", "D:\\Apps\\V");
  base::RegWriteText(Hive::CurrentUser, "SOFTWARE\\Morlune\\ZcmpfRuntime", "Version", "2.0");
  base::RegWriteText(Hive::LocalMachine, "SOFTWARE\\Morlune\\TikoApplet", "Version", "3.0");
  // Version is set in both hives, and the cases expect the HKLM value 9.1 to be used.
  base::RegWriteText(Hive::CurrentUser, kMachineKey, "Version", "1.0.0.0");
  base::RegWriteText(Hive::LocalMachine, kMachineKey, "Version", "9.1");
  struct Case {
    int kind;
    std::string product, version;
  } cases[] = {
      {0, "D:\\Apps\\V\\Data", ""},
      {1, "D:\\Apps\\V\\Application", "D:\\Apps\\V\\Application\\9.1"},
      {2, "C:\\Program Files\\VantrelBox", "C:\\Program Files\\VantrelBox"},
      {3, "D:\\Apps\\V\\Image", "D:\\Apps\\V\\Image"},
      {4, "D:\\Apps\\V\\ZcmpfRuntime", "D:\\Apps\\V\\ZcmpfRuntime\\2.0"},
      {5, "D:\\Apps\\V\\RVGamer", "D:\\Apps\\V\\RVGamer"},
      {6, "D:\\Apps\\V\\TikoApplet", "D:\\Apps\\V\\TikoApplet\\3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(s.ProductFolder(c.kind), c.product);
    EXPECT_EQ(s.VersionFolder(c.kind), c.version);
  }
  EXPECT_EQ(base::ReadMainVersion(), "9.1");
}

TEST_F(Registry, UserAndTemporaryFolders) {
  auto& s = base::ProductSettings::Get();
  s.SetProductName("Vantrel");
  const std::string appdata = platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
  const std::string temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
  EXPECT_EQ(s.UserFolder(0), appdata + "\\Morlune");
  EXPECT_EQ(s.UserFolder(1), appdata + "\\Morlune\\Vantrel");
  EXPECT_EQ(s.UserFolder(10), appdata + "\\Morlune\\Vantrel\\cef");
  // Index 11 is past the known user folders and gives an empty path.
  EXPECT_EQ(s.UserFolder(11), "");
  EXPECT_EQ(s.TempFolder(0), temp + "\\Morlune\\Vantrel");
  EXPECT_EQ(s.TempFolder(1), temp + "\\Morlune\\Vantrel\\resources\\tips");
  EXPECT_EQ(s.TempFolder(2), temp + "\\Morlune\\Vantrel\\install-resources");
  // Temp folders 1, 2 and 6 are created when asked for. Folder 7 must not be, so that a file can
  // take its path.
  for (int i : {1, 2, 6}) {
    EXPECT_TRUE(std::filesystem::is_directory(*platform::ToHostPath(s.TempFolder(i)))) << i;
  }
  // The disk image path is left free for its file.
  EXPECT_FALSE(std::filesystem::exists(*platform::ToHostPath(s.TempFolder(7))));
}

TEST(ParseUrl, BaseAndParameters) {
  struct Case {
    std::string url, base;
    std::map<std::string, std::string> parameters;
  } cases[] = {
      {"vantrel://client/windowActive?rid=7", "vantrel://client/windowActive", {{"rid", "7"}}},
      {"vantrel://a?x=1&rid=2&rid=3", "vantrel://a", {{"x", "1"}, {"rid", "3"}}},
      {"vantrel://a?rid=&b=%20", "vantrel://a", {{"rid", ""}, {"b", "%20"}}},
      {"no-query", "", {}},
      {"vantrel://a?x=1?y=2", "vantrel://a?x=1", {{"x", "1"}, {"y", "2"}}},
      {"vantrel://a?flag&k=v", "vantrel://a", {{"k", "v"}}},
      {"", "", {}},
      {"vantrel://a?a=b=c", "vantrel://a", {{"a=b", "c"}}},
      {"vantrel://a?=x&k=", "vantrel://a", {{"k", ""}}},
      {"http://h/p=1?x=2", "http://h/p=1", {{"http://h/p", "1"}, {"x", "2"}}},
      {"?only=1", "", {{"only", "1"}}},
      {"line\n?x=1\nnext?y=2", "next", {{"x", "1\nnext"}, {"y", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = base::ParseUrl(c.url);
    EXPECT_EQ(parsed.base, c.base);
    EXPECT_EQ(parsed.parameters, c.parameters);
  }
}

}  // namespace
