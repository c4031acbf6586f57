/*
 * Tests the registry kept in registry.db inside the prefix and reached through RegistryKey
 * handles. It covers exact round trips for every value type, typed reads and writes, and names
 * that ignore case but keep the case of their first creation. It also checks that HKCR shows
 * HKLM\SOFTWARE\Classes, that hives are separate, that tree deletion is bounded and that malformed
 * paths are refused. Calls must fail without crashing when the store file is missing, replaced or
 * unusable.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>

#include "temp_prefix.h"

namespace {

using platform::DeleteKeyTree;
using platform::Hive;
using platform::RegistryKey;
using platform::RegType;
using platform::RegValue;

// Adds a helper that creates a key and counts a failed creation as a test failure.
class RegistryTest : public TempPrefixTest {
 protected:
  // Create also makes missing parents, and it returns the existing key when the path is already
  // there, which later tests rely on when they call it again.
  RegistryKey MakeKey(Hive hive, const std::string& path) {
    auto key = RegistryKey::Create(hive, path);
    EXPECT_TRUE(key.has_value()) << path;
    return *key;
  }
};

// Only the name and type are set; text, number and bytes keep their defaults, so each case fills
// in just the field its type uses.
RegValue Value(std::string name, RegType type) {
  RegValue v;
  v.name = std::move(name);
  v.type = type;
  return v;
}

// Empty text and empty binary must come back as empty data, not as missing values.
TEST_F(RegistryTest, EveryTypeRoundTripsExactly) {
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\Types");
  RegValue sz = Value("Sz", RegType::Sz);
  sz.text = "C:\\Program Files\\Morlune \xE4\xB8\xAD";
  RegValue empty_sz = Value("EmptySz", RegType::Sz);
  RegValue expand = Value("Expand", RegType::ExpandSz);
  expand.text = "%TEMP%\\x";
  RegValue dword = Value("Dword", RegType::Dword);
  // The largest 32-bit and 64-bit numbers probe the upper edge of each integer type.
  dword.number = 0xFFFFFFFFu;
  RegValue qword = Value("Qword", RegType::Qword);
  qword.number = std::numeric_limits<std::uint64_t>::max();
  RegValue binary = Value("Binary", RegType::Binary);
  // Zero bytes inside the binary data must survive the round trip.
  binary.bytes = {0x00, 0xFF, 0x00, 0x10};
  RegValue empty_binary = Value("EmptyBinary", RegType::Binary);

  for (const RegValue& v : {sz, empty_sz, expand, dword, qword, binary, empty_binary}) {
    SCOPED_TRACE(v.name);
    // The value is read back by name and compared on every field, so fields its type does not use
    // must also come back unchanged.
    ASSERT_TRUE(key.Set(v));
    auto back = key.Get(v.name);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, v.name);
    EXPECT_EQ(back->type, v.type);
    EXPECT_EQ(back->text, v.text);
    EXPECT_EQ(back->number, v.number);
    EXPECT_EQ(back->bytes, v.bytes);
  }
}

// Integers come only from REG_QWORD, text only from REG_SZ and REG_EXPAND_SZ.
TEST_F(RegistryTest, TypedReadsFollowTheTypeRules) {
  // Every case stores the same number 7, the same text and eight bytes, so only the type decides
  // what GetQword and GetText return. A DWORD holding 7 still yields no integer.
  auto key = MakeKey(Hive::CurrentUser, "SOFTWARE\\Rules");
  struct Case {
    RegType type;
    bool gives_integer;
    bool gives_text;
  };
  const Case cases[] = {
      {RegType::Qword, true, false},  {RegType::Dword, false, false},  {RegType::Sz, false, true},
      {RegType::ExpandSz, false, true}, {RegType::Binary, false, false}, {RegType::None, false, false},
  };
  for (const Case& c : cases) {
    // RegTypeName gives each case a readable label in failure output.
    SCOPED_TRACE(platform::RegTypeName(c.type));
    RegValue v = Value("V", c.type);
    v.number = 7;
    v.text = "%SystemRoot%";
    v.bytes = {7, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(key.Set(v));
    EXPECT_EQ(key.GetQword("V").has_value(), c.gives_integer);
    EXPECT_EQ(key.GetText("V").has_value(), c.gives_text);
    EXPECT_EQ(key.GetQword("V").value_or(-1), c.gives_integer ? 7 : -1);
    EXPECT_EQ(key.GetText("V").value_or("<none>"), c.gives_text ? "%SystemRoot%" : "<none>");  // not expanded
  }
  // A missing name gives nothing from either typed read.
  EXPECT_FALSE(key.GetQword("Missing").has_value());
  EXPECT_FALSE(key.GetText("Missing").has_value());
}

TEST_F(RegistryTest, TypedWritesStoreQwordAndSz) {
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel");
  // SetQword takes a signed number, and -1 reads back as -1.
  ASSERT_TRUE(key.SetQword("ClientType", -1));
  ASSERT_TRUE(key.SetText("Version", "1.0.0.0"));
  EXPECT_EQ(key.Get("ClientType")->type, RegType::Qword);
  EXPECT_EQ(*key.GetQword("ClientType"), -1);
  EXPECT_EQ(key.Get("Version")->type, RegType::Sz);
  // A later write of another type replaces the value and its type.
  ASSERT_TRUE(key.SetText("ClientType", "3"));
  // The text write replaced the QWORD, so the integer read now finds nothing.
  EXPECT_FALSE(key.GetQword("ClientType").has_value());
  EXPECT_EQ(*key.GetText("ClientType"), "3");
}

TEST_F(RegistryTest, RejectsValuesTheirTypeCannotHold) {
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\Bad");
  RegValue big = Value("Big", RegType::Dword);
  // One past the 32-bit range cannot be a DWORD, so Set refuses it.
  big.number = 0x100000000ull;
  EXPECT_FALSE(key.Set(big));
  // An enum value outside the known types is refused as well.
  RegValue unknown = Value("Unknown", static_cast<RegType>(7));
  EXPECT_FALSE(key.Set(unknown));
  // Neither refused write left a value behind.
  EXPECT_TRUE(key.Values().empty());
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstCase) {
  MakeKey(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel");
  // Every spelling opens the same key, and path() reports the case from its first creation.
  for (const char* spelling : {"SOFTWARE\\Morlune\\Vantrel", "software\\morlune\\vantrel", "SoFtWaRe\\MORLUNE\\vANTREL"}) {
    SCOPED_TRACE(spelling);
    auto key = RegistryKey::Open(Hive::LocalMachine, spelling);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->path(), "SOFTWARE\\Morlune\\Vantrel");
  }
  // Creating again under another case neither duplicates nor renames.
  auto again = MakeKey(Hive::LocalMachine, "software\\MORLUNE\\vantrel\\New");
  EXPECT_EQ(again.path(), "SOFTWARE\\Morlune\\Vantrel\\New");
  // SOFTWARE still has exactly one child, so the new key was placed under the existing one.
  EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE")->SubKeys(), std::vector<std::string>{"Morlune"});

  auto key = *RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel");
  ASSERT_TRUE(key.SetText("InstallPath", "C:\\a"));
  // Writing under another case replaces the data but keeps the name as first written.
  ASSERT_TRUE(key.SetText("INSTALLPATH", "C:\\b"));
  EXPECT_EQ(*key.GetText("installpath"), "C:\\b");
  ASSERT_EQ(key.Values().size(), 1u);
  EXPECT_EQ(key.Values()[0].name, "InstallPath");
  // Only ASCII letters fold; other UTF-8 bytes must match as they are.
  ASSERT_TRUE(key.SetText("Pr\xC3\xBC" "fung", "x"));
  // Here only ASCII letters differ in case, so the lookup matches. In the next lookup a non-ASCII
  // byte differs, so it does not.
  EXPECT_TRUE(key.GetText("PR\xC3\xBC" "FUNG").has_value());
  EXPECT_FALSE(key.GetText("Pr\xC3\x9C" "fung").has_value());
}

TEST_F(RegistryTest, DefaultValueIsTheEmptyName) {
  auto key = MakeKey(Hive::ClassesRoot, ".apk");
  // A new key has no default value.
  EXPECT_FALSE(key.GetText("").has_value());
  ASSERT_TRUE(key.SetText("", "Vantrel.apk"));
  ASSERT_TRUE(key.SetText("Content Type", "application/vnd.android.package-archive"));
  EXPECT_EQ(*key.GetText(""), "Vantrel.apk");
  auto values = key.Values();
  ASSERT_EQ(values.size(), 2u);
  // The default value comes first because it was created first, and values keep creation order.
  EXPECT_EQ(values[0].name, "");
  // Deleting the empty name removes only the default value.
  ASSERT_TRUE(key.DeleteValue(""));
  EXPECT_FALSE(key.GetText("").has_value());
  EXPECT_TRUE(key.GetText("Content Type").has_value());
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
  // An HKCR handle reports its own hive and path, while the data is stored under
  // HKLM\SOFTWARE\Classes.
  auto cr = MakeKey(Hive::ClassesRoot, "vantrel\\shell\\open\\command");
  EXPECT_EQ(cr.hive(), Hive::ClassesRoot);
  EXPECT_EQ(cr.path(), "vantrel\\shell\\open\\command");
  ASSERT_TRUE(cr.SetText("", "\"C:\\Program Files\\x.exe\" \"%1\""));

  auto lm = RegistryKey::Open(Hive::LocalMachine, "Software\\Classes\\Vantrel\\Shell\\Open\\Command");
  ASSERT_TRUE(lm.has_value());
  // The implicit parents are named SOFTWARE\Classes, and the rest keeps the case used through
  // HKCR.
  EXPECT_EQ(lm->path(), "SOFTWARE\\Classes\\vantrel\\shell\\open\\command");
  EXPECT_EQ(*lm->GetText(""), "\"C:\\Program Files\\x.exe\" \"%1\"");
  // HKCR maps only into the machine hive and never into the user's.
  EXPECT_FALSE(RegistryKey::Open(Hive::CurrentUser, "SOFTWARE\\Classes\\vantrel").has_value());

  // Written under HKLM, seen under HKCR; and the tree delete goes through too.
  MakeKey(Hive::LocalMachine, "SOFTWARE\\Classes\\.apk").SetText("", "Vantrel.apk");
  // A key written through HKLM is found through HKCR, and the lookup ignores case.
  EXPECT_EQ(*RegistryKey::Open(Hive::ClassesRoot, ".APK")->GetText(""), "Vantrel.apk");
  // A tree delete through HKCR removes the tree from HKLM. The hive root cannot be deleted, and
  // the sibling .apk key survives.
  EXPECT_TRUE(DeleteKeyTree(Hive::ClassesRoot, "vantrel"));
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Classes\\vantrel").has_value());
  EXPECT_FALSE(DeleteKeyTree(Hive::ClassesRoot, ""));
  EXPECT_TRUE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Classes\\.apk").has_value());
}

TEST_F(RegistryTest, HivesAreSeparate) {
  // The same path in two hives holds independent keys, so creating it in one does not create it in
  // the other.
  MakeKey(Hive::CurrentUser, "SOFTWARE\\Morlune\\Vantrel").SetQword("ClientType", 2);
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel").has_value());
  MakeKey(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel").SetQword("ClientType", 5);
  EXPECT_EQ(*RegistryKey::Open(Hive::CurrentUser, "SOFTWARE\\Morlune\\Vantrel")->GetQword("ClientType"), 2);
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel")->GetQword("ClientType"), 5);
}

TEST_F(RegistryTest, DeleteKeyTreeRemovesOnlyThatTree) {
  auto target = MakeKey(Hive::LocalMachine, "SOFTWARE\\A\\B");
  target.SetText("v", "1");
  MakeKey(Hive::LocalMachine, "SOFTWARE\\A\\B\\C\\D").SetText("deep", "2");
  // BC shares the leading text of B, so it catches a delete that matches key paths by prefix
  // instead of by whole segment.
  MakeKey(Hive::LocalMachine, "SOFTWARE\\A\\BC").SetText("sibling", "3");
  MakeKey(Hive::LocalMachine, "SOFTWARE\\A").SetText("parent", "4");
  MakeKey(Hive::CurrentUser, "SOFTWARE\\A\\B").SetText("other hive", "5");

  // The delete path is matched without regard to case.
  ASSERT_TRUE(DeleteKeyTree(Hive::LocalMachine, "software\\a\\b"));
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\A\\B").has_value());
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\A\\B\\C\\D").has_value());
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\A\\BC")->GetText("sibling"), "3");
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\A")->GetText("parent"), "4");
  EXPECT_EQ(*RegistryKey::Open(Hive::CurrentUser, "SOFTWARE\\A\\B")->GetText("other hive"), "5");

  // A key made again at the same place starts empty: nothing of the old tree comes back.
  auto fresh = MakeKey(Hive::LocalMachine, "SOFTWARE\\A\\B");
  EXPECT_TRUE(fresh.Values().empty());
  EXPECT_TRUE(fresh.SubKeys().empty());
  // Recreating a deep path inside the deleted tree also starts empty.
  auto fresh_deep = MakeKey(Hive::LocalMachine, "SOFTWARE\\A\\B\\C\\D");
  EXPECT_TRUE(fresh_deep.Values().empty());

  // Deleting a missing key or the hive root reports failure.
  EXPECT_FALSE(DeleteKeyTree(Hive::LocalMachine, "SOFTWARE\\Nope"));
  EXPECT_FALSE(DeleteKeyTree(Hive::LocalMachine, ""));
}

TEST_F(RegistryTest, AHandleToADeletedKeyWritesNothing) {
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\Gone");
  ASSERT_TRUE(DeleteKeyTree(Hive::LocalMachine, "SOFTWARE\\Gone"));
  // The handle outlives its key, but writes through it fail and do not bring the key back.
  EXPECT_FALSE(key.SetText("v", "x"));
  EXPECT_FALSE(key.Get("v").has_value());
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Gone").has_value());
}

TEST_F(RegistryTest, EnumeratesSubKeysByNameAndValuesInCreationOrder) {
  auto key = MakeKey(Hive::CurrentUser, "SOFTWARE\\Enum");
  for (const char* sub : {"beta", "Alpha", "gamma", "ALPHA2"}) MakeKey(Hive::CurrentUser, std::string("SOFTWARE\\Enum\\") + sub);
  MakeKey(Hive::CurrentUser, "SOFTWARE\\Enum\\beta\\nested");
  // Subkeys are sorted by name ignoring case, giving Alpha, ALPHA2, beta, gamma. A grandchild
  // never appears among its grandparent's children.
  EXPECT_EQ(key.SubKeys(), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));

  key.SetText("z", "1");
  key.SetQword("a", 2);
  key.SetText("m", "3");
  key.SetText("Z", "4");  // overwrite keeps its place
  std::vector<std::string> names;
  for (const auto& v : key.Values()) names.push_back(v.name);
  // Values keep the order of first creation, and the write through Z updates z in place under its
  // original name.
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
  // A key with no children lists none.
  EXPECT_TRUE(MakeKey(Hive::CurrentUser, "SOFTWARE\\Enum\\gamma").SubKeys().empty());
}

TEST_F(RegistryTest, DeleteValueReportsWhetherItExisted) {
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\Del");
  key.SetQword("x", 1);
  // Deletion ignores case and reports true only when a value was removed, so a second delete
  // reports false.
  EXPECT_TRUE(key.DeleteValue("X"));
  EXPECT_FALSE(key.DeleteValue("x"));
  EXPECT_FALSE(key.Get("x").has_value());
}

TEST_F(RegistryTest, MalformedPathsAreRefusedAndCreateNothing) {
  // Refused here are empty segments from doubled backslashes, leading backslashes, a lone
  // backslash and an embedded NUL, which the explicit length keeps inside the view.
  for (const std::string_view path : {std::string_view("A\\\\B"), std::string_view("\\A"), std::string_view("\\"),
                                      std::string_view("A\\\\"), std::string_view("A\\B\\\\"),
                                      std::string_view("\\\\A"), std::string_view("A\0B", 3)}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_FALSE(RegistryKey::Create(Hive::LocalMachine, path).has_value());
    EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, path).has_value());
    EXPECT_FALSE(DeleteKeyTree(Hive::LocalMachine, path));
  }
  // The empty path opens the hive root, and because every refused call created nothing, the root
  // has no subkeys.
  EXPECT_TRUE(RegistryKey::Open(Hive::LocalMachine, "")->SubKeys().empty());
  // One trailing backslash is tolerated.
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\Trail\\");
  EXPECT_EQ(key.path(), "SOFTWARE\\Trail");
  EXPECT_TRUE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Trail").has_value());
}

TEST_F(RegistryTest, NamesAreDataNotSql) {
  // The name mixes quotes, semicolons and SQL keywords. Used as a key name, a value name and data,
  // it must be stored verbatim and leave the other value intact.
  const std::string hostile = "x'); DELETE FROM vals; DROP TABLE keys; --";
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\" + hostile);
  ASSERT_TRUE(key.SetText(hostile, hostile));
  ASSERT_TRUE(key.SetText("other", "kept"));
  EXPECT_EQ(*key.GetText(hostile), hostile);
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\" + hostile)->GetText("other"), "kept");
  // The key name is kept verbatim and is the only child of SOFTWARE.
  EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE")->SubKeys(), std::vector<std::string>{hostile});
}

TEST_F(RegistryTest, StoreThatCannotBeOpenedGivesFailuresNotCrashes) {
  struct Case {
    const char* what;
    // prepare builds a broken layout inside the temporary root before VANTREL_PREFIX is pointed at
    // it.
    std::function<void(const std::filesystem::path&)> prepare;
    std::string prefix_below;  // the prefix used, relative to the temp prefix
  };
  const Case cases[] = {
      {"prefix below a regular file", [](const std::filesystem::path& root) { std::ofstream(root / "file") << "x"; },
       "file/prefix"},
      {"registry.db is not a database",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "bad");
         std::ofstream(root / "bad" / "registry.db") << std::string(4096, 'x');
       },
       "bad"},
      {"registry.db is a folder",
       [](const std::filesystem::path& root) { std::filesystem::create_directories(root / "dir" / "registry.db"); },
       "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one root, and each uses its own subfolder so earlier setups do not
    // interfere.
    c.prepare(root());
    ::setenv("VANTREL_PREFIX", (root() / c.prefix_below).c_str(), 1);
    // Each call gives an empty result or false instead of crashing.
    EXPECT_FALSE(RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\X").has_value());
    // Even the hive root cannot be opened, so Open fails on an unusable store and not only on a
    // bad path.
    EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "").has_value());
    EXPECT_FALSE(DeleteKeyTree(Hive::LocalMachine, "SOFTWARE\\X"));
  }
  // A key opened while the store worked fails cleanly once it is gone.
  ::setenv("VANTREL_PREFIX", (root() / "good").c_str(), 1);
  // The key is made while the prefix points at a working folder.
  auto key = MakeKey(Hive::LocalMachine, "SOFTWARE\\X");
  ::setenv("VANTREL_PREFIX", (root() / "file" / "prefix").c_str(), 1);
  // After the prefix moves to the broken folder, the same handle fails: the write is refused,
  // reads find nothing and listings are empty.
  EXPECT_FALSE(key.SetText("v", "x"));
  EXPECT_FALSE(key.Get("v").has_value());
  EXPECT_TRUE(key.Values().empty());
  EXPECT_TRUE(key.SubKeys().empty());
}

// The store may be removed or replaced under a running process (a test resetting its
// prefix, a user deleting the file); later calls must see the new file, not the old one.
TEST_F(RegistryTest, FollowsAStoreReplacedOnDisk) {
  MakeKey(Hive::LocalMachine, "SOFTWARE\\Old").SetText("v", "old");
  // The store and its two companion files are removed, so no old data is left on disk.
  std::filesystem::remove(root() / "registry.db");
  std::filesystem::remove(root() / "registry.db-wal");
  std::filesystem::remove(root() / "registry.db-shm");
  // The old key must not be visible through anything kept from before the removal.
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Old").has_value());
  // Writing again creates a fresh registry.db in the same place.
  MakeKey(Hive::LocalMachine, "SOFTWARE\\New").SetText("v", "new");
  ASSERT_TRUE(std::filesystem::exists(root() / "registry.db"));

  // Removing the whole prefix folder must also be survived: reads fail, and Create rebuilds both
  // the folder and the store.
  std::filesystem::remove_all(root());
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\New").has_value());
  EXPECT_TRUE(RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\Again").has_value());
  EXPECT_TRUE(std::filesystem::exists(root() / "registry.db"));
}

TEST(RegistryNames, HivesAndTypesParse) {
  struct HiveCase {
    const char* text;
    std::optional<Hive> hive;
  };
  // Hive names parse in short and long forms without regard to case. HKU, an empty string and a
  // trailing backslash are refused.
  for (const HiveCase& c : {HiveCase{"HKLM", Hive::LocalMachine}, HiveCase{"hkey_local_machine", Hive::LocalMachine},
                            HiveCase{"HKCU", Hive::CurrentUser}, HiveCase{"HKEY_CURRENT_USER", Hive::CurrentUser},
                            HiveCase{"hkcr", Hive::ClassesRoot}, HiveCase{"HKEY_CLASSES_ROOT", Hive::ClassesRoot},
                            HiveCase{"HKU", std::nullopt}, HiveCase{"", std::nullopt}, HiveCase{"HKLM\\", std::nullopt}}) {
    EXPECT_EQ(platform::ParseHive(c.text), c.hive) << c.text;
  }
  for (RegType t : {RegType::Sz, RegType::ExpandSz, RegType::Binary, RegType::Dword, RegType::Qword}) {
    // Every supported type's name parses back to the same type.
    EXPECT_EQ(platform::ParseRegType(platform::RegTypeName(t)), t);
  }
  // Type names parse without regard to case, and REG_MULTI_SZ is not a known type.
  EXPECT_EQ(platform::ParseRegType("reg_qword"), RegType::Qword);
  EXPECT_FALSE(platform::ParseRegType("REG_MULTI_SZ").has_value());
  EXPECT_STREQ(platform::RegTypeName(RegType::ExpandSz), "REG_EXPAND_SZ");
}

}  // namespace
