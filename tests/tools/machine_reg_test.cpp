// vantrel-machine reg, run as the real program against a fresh prefix.

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/platform_registry/temp_prefix.h"
#include "tests/support/run_tool.h"

namespace {

using support::RunTool;
using support::ToolRun;

using platform::Hive;
using platform::RegistryKey;
using platform::RegType;

// Exact stderr text for a missing key or value.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";
// Exact stdout text after a successful add or delete.
constexpr const char* kDone = "The operation completed successfully.\n";
constexpr const char* kSyntax = "ERROR: Invalid syntax.\nType \"vantrel-machine reg /?\" for usage.\n";

class MachineRegTest : public TempPrefixTest {
 protected:
  // Prepends "reg" to the arguments and feeds `input` to the program's stdin.
  ToolRun Reg(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "reg");
    return RunTool(VANTREL_MACHINE_PATH, args, input);
  }
  // A failed ASSERT here returns only from this helper, so the calling test keeps running after
  // the failure is recorded.
  void Add(std::vector<std::string> args) {
    args.insert(args.begin(), "add");
    const ToolRun run = Reg(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.out, kDone);
  }
};

// Each type's /d text is stored as that type and printed back in its own form.
TEST_F(MachineRegTest, AddStoresTypedDataAndQueryPrintsIt) {
  struct Case {
    std::vector<std::string> add;  // after the key
    const char* line;              // the query line of that value
    RegType type;
  };
  // /t defaults to REG_SZ, and type names match in any case. Numbers print as lowercase hex, with
  // 0x0 when /d is missing. Binary data prints in upper case, and /ve sets the value shown as
  // (Default).
  const Case cases[] = {
      {{"/v", "InstallPath", "/d", "C:\\Program Files\\Morlune\\Vantrel"},
       "    InstallPath    REG_SZ    C:\\Program Files\\Morlune\\Vantrel\n", RegType::Sz},
      {{"/v", "Expand", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\x"}, "    Expand    REG_EXPAND_SZ    %TEMP%\\x\n",
       RegType::ExpandSz},
      {{"/v", "ChannelId", "/t", "REG_QWORD", "/d", "123"}, "    ChannelId    REG_QWORD    0x7b\n", RegType::Qword},
      {{"/v", "Big", "/t", "reg_qword", "/d", "0xFFFFFFFFFFFFFFFF"}, "    Big    REG_QWORD    0xffffffffffffffff\n",
       RegType::Qword},
      {{"/v", "Flags", "/t", "REG_DWORD", "/d", "0x1F"}, "    Flags    REG_DWORD    0x1f\n", RegType::Dword},
      {{"/v", "Zero", "/t", "REG_DWORD"}, "    Zero    REG_DWORD    0x0\n", RegType::Dword},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10Ab"}, "    Blob    REG_BINARY    00FF10AB\n", RegType::Binary},
      {{"/v", "Empty", "/d", ""}, "    Empty    REG_SZ    \n", RegType::Sz},
      {{"/ve", "/d", "default text"}, "    (Default)    REG_SZ    default text\n", RegType::Sz},
  };
  std::string lines;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"HKLM\\SOFTWARE\\Morlune\\Vantrel"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    args.push_back("/f");
    Add(args);
    lines += c.line;
    // "/ve" targets the value with the empty name; otherwise the name is the token after /v.
    const std::string name = c.add[0] == "/ve" ? "" : c.add[1];
    auto stored = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel")->Get(name);
    ASSERT_TRUE(stored.has_value()) << c.line;
    EXPECT_EQ(stored->type, c.type) << c.line;
  }
  // The decimal text "123" was stored as the number 123.
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel")->GetQword("ChannelId"), 123);

  // The key is matched in any case but printed as it was created, with the hive abbreviation
  // expanded. Values follow in the order they were added, between blank lines.
  const ToolRun query = Reg({"query", "HKEY_LOCAL_MACHINE\\software\\morlune\\vantrel"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Morlune\\Vantrel\n" + lines + "\n");
  EXPECT_EQ(query.err, "");
}

TEST_F(MachineRegTest, QueryShapes) {
  Add({"HKCU\\SOFTWARE\\Morlune\\Vantrel", "/v", "ClientType", "/t", "REG_QWORD", "/d", "2", "/f"});
  Add({"HKCU\\SOFTWARE\\Morlune\\Vantrel\\Mark", "/v", "Desktop", "/t", "REG_QWORD", "/d", "1", "/f"});
  Add({"HKCU\\SOFTWARE\\Morlune\\Vantrel\\Env", "/v", "svid", "/d", "abc", "/f"});
  // An add with only a key and /f creates an empty key.
  Add({"HKCU\\SOFTWARE\\Morlune\\Vantrel\\Env\\Deep", "/f"});

  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // Without /s, the query lists the key's values and then its direct subkeys by name, in sorted
  // order. /v matches the name in any case, and a missing default value prints "(value not set)".
  // With /s, each key gets its own block. Adding /v to /s prints only the keys holding that value,
  // then a match count. A trailing backslash is accepted.
  const Case cases[] = {
      {{"HKCU\\SOFTWARE\\Morlune\\Vantrel"},
       "\nHKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\n"
       "    ClientType    REG_QWORD    0x2\n"
       "\n"
       "HKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Env\n"
       "HKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Mark\n"},
      {{"HKCU\\SOFTWARE\\Morlune\\Vantrel", "/v", "clienttype"},
       "\nHKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\n"
       "    ClientType    REG_QWORD    0x2\n\n"},
      {{"HKCU\\SOFTWARE\\Morlune\\Vantrel", "/ve"},
       "\nHKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\n"
       "    (Default)    REG_SZ    (value not set)\n\n"},
      {{"HKCU\\SOFTWARE\\Morlune\\Vantrel", "/s"},
       "\nHKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\n"
       "    ClientType    REG_QWORD    0x2\n"
       "\n"
       "HKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Env\n"
       "    svid    REG_SZ    abc\n"
       "\n"
       "HKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Env\\Deep\n"
       "\n"
       "HKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Mark\n"
       "    Desktop    REG_QWORD    0x1\n"
       "\n"},
      {{"HKCU\\SOFTWARE\\Morlune", "/s", "/v", "SVID"},
       "\nHKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Env\n"
       "    svid    REG_SZ    abc\n"
       "\n"
       "End of search: 1 match(es) found.\n"},
      {{"HKCU\\SOFTWARE\\Morlune\\Vantrel\\Env\\Deep\\"}, "\nHKEY_CURRENT_USER\\SOFTWARE\\Morlune\\Vantrel\\Env\\Deep\n\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"query"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Reg(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(MachineRegTest, ClassesRootIsShownUnderItsOwnName) {
  // Writing under HKCR and reading HKLM\SOFTWARE\Classes reach the same value. Each query names
  // the key under the hive it was asked through, in the case it was created with.
  Add({"HKCR\\.apk", "/ve", "/d", "Vantrel.apk", "/f"});
  const ToolRun cr = Reg({"query", "HKCR\\.APK"});
  EXPECT_EQ(cr.out, "\nHKEY_CLASSES_ROOT\\.apk\n    (Default)    REG_SZ    Vantrel.apk\n\n");
  const ToolRun lm = Reg({"query", "HKLM\\SOFTWARE\\Classes\\.apk", "/ve"});
  EXPECT_EQ(lm.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.apk\n    (Default)    REG_SZ    Vantrel.apk\n\n");
}

TEST_F(MachineRegTest, MissingKeysAndValuesAreErrors) {
  Add({"HKLM\\SOFTWARE\\X", "/v", "present", "/d", "1", "/f"});
  // Each case exits 1 with an empty stdout and kNotFound on stderr. Deleting the default value
  // counts as missing when none is set.
  const std::vector<std::vector<std::string>> cases = {
      {"query", "HKLM\\SOFTWARE\\Missing"},
      {"query", "HKLM\\SOFTWARE\\X", "/v", "absent"},
      {"query", "HKLM\\SOFTWARE", "/s", "/v", "absent"},
      {"delete", "HKLM\\SOFTWARE\\Missing", "/f"},
      {"delete", "HKLM\\SOFTWARE\\X", "/v", "absent", "/f"},
      {"delete", "HKLM\\SOFTWARE\\X", "/ve", "/f"},
  };
  for (const auto& args : cases) {
    const ToolRun run = Reg(args);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kNotFound);
  }
}

// Bad command lines change nothing and say why.
TEST_F(MachineRegTest, RefusesBadCommandLines) {
  // This value is checked at the end to show that no refused command changed anything.
  Add({"HKLM\\SOFTWARE\\Keep", "/v", "v", "/d", "kept", "/f"});
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Syntax errors cover a missing or unknown operation, an unknown or misplaced switch, and
  // clashing /v, /ve and /va. Key name errors cover an unknown hive, an empty segment and a
  // missing hive. Bad data covers a DWORD above 32 bits, a negative or non-numeric QWORD,
  // odd-length or non-hex binary data, and an unsupported type. Deleting a hive root fails without
  // the usage line.
  const Case cases[] = {
      {{}, kSyntax},
      {{"query"}, kSyntax},
      {{"list", "HKLM\\SOFTWARE"}, kSyntax},
      {{"query", "HKLM\\SOFTWARE", "/x"}, kSyntax},
      {{"query", "HKLM\\SOFTWARE", "/v"}, kSyntax},
      {{"query", "HKLM\\SOFTWARE", "/v", "a", "/ve"}, kSyntax},
      {{"query", "HKLM\\SOFTWARE", "/f"}, kSyntax},
      {{"add", "HKLM\\SOFTWARE\\New", "/d", "x"}, kSyntax},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/s"}, kSyntax},
      {{"delete", "HKLM\\SOFTWARE\\Keep", "/v", "v", "/va", "/f"}, kSyntax},
      {{"query", "HKXX\\SOFTWARE"}, "ERROR: Invalid key name.\nType \"vantrel-machine reg /?\" for usage.\n"},
      {{"add", "HKLM\\SOFTWARE\\\\New", "/f"}, "ERROR: Invalid key name.\nType \"vantrel-machine reg /?\" for usage.\n"},
      {{"add", "SOFTWARE\\New", "/f"}, "ERROR: Invalid key name.\nType \"vantrel-machine reg /?\" for usage.\n"},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/t", "REG_MULTI_SZ", "/d", "x", "/f"},
       "ERROR: Invalid type \"REG_MULTI_SZ\".\n"},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/t", "REG_DWORD", "/d", "0x100000000", "/f"},
       "ERROR: Invalid data \"0x100000000\" for REG_DWORD.\n"},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/t", "REG_QWORD", "/d", "-1", "/f"},
       "ERROR: Invalid data \"-1\" for REG_QWORD.\n"},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/t", "REG_QWORD", "/d", "12x", "/f"},
       "ERROR: Invalid data \"12x\" for REG_QWORD.\n"},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/t", "REG_BINARY", "/d", "abc", "/f"},
       "ERROR: Invalid data \"abc\" for REG_BINARY.\n"},
      {{"add", "HKLM\\SOFTWARE\\New", "/v", "a", "/t", "REG_BINARY", "/d", "zz", "/f"},
       "ERROR: Invalid data \"zz\" for REG_BINARY.\n"},
      {{"delete", "HKLM", "/f"}, "ERROR: Invalid key name.\n"},
      {{"delete", "HKCR", "/f"}, "ERROR: Invalid key name.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"reg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // No refused add created the key.
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\New").has_value());
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Keep")->GetText("v"), "kept");
}

TEST_F(MachineRegTest, DeleteValuesAndTrees) {
  Add({"HKLM\\SOFTWARE\\T", "/v", "a", "/d", "1", "/f"});
  Add({"HKLM\\SOFTWARE\\T", "/v", "b", "/d", "2", "/f"});
  Add({"HKLM\\SOFTWARE\\T", "/ve", "/d", "3", "/f"});
  Add({"HKLM\\SOFTWARE\\T\\Sub", "/v", "c", "/d", "4", "/f"});

  // /v matches the value name in any case, so "A" deletes "a".
  ToolRun run = Reg({"delete", "HKLM\\SOFTWARE\\T", "/v", "A", "/f"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kDone);
  auto key = *RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\T");
  EXPECT_FALSE(key.Get("a").has_value());
  EXPECT_TRUE(key.Get("b").has_value());

  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\T", "/ve", "/f"}).exit_code, 0);
  EXPECT_FALSE(key.Get("").has_value());
  EXPECT_TRUE(key.Get("b").has_value());

  Add({"HKLM\\SOFTWARE\\T", "/v", "d", "/d", "5", "/f"});
  // /va empties the key of values but leaves its subkeys and their values.
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\T", "/va", "/f"}).exit_code, 0);
  EXPECT_TRUE(key.Values().empty());
  EXPECT_EQ(*RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\T\\Sub")->GetText("c"), "4");

  // Deleting a key removes its whole subtree and keeps its parent.
  run = Reg({"delete", "HKLM\\SOFTWARE\\T", "/f"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kDone);
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\T").has_value());
  EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\T\\Sub").has_value());
  EXPECT_TRUE(RegistryKey::Open(Hive::LocalMachine, "SOFTWARE").has_value());
}

// Without /f the program asks; only a yes on stdin lets it go ahead.
TEST_F(MachineRegTest, AsksBeforeOverwritingOrDeleting) {
  Add({"HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "old", "/f"});
  struct Case {
    std::vector<std::string> args;
    const char* answer;
    const char* prompt;
    bool goes_ahead;
  };
  // Any answer other than a yes cancels, including no answer at all. Then the prompt is followed
  // by a newline, and the value keeps its old data.
  const Case cases[] = {
      {{"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "new"}, "no\n", "Value v exists, overwrite(Yes/No)? ", false},
      {{"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "new"}, "", "Value v exists, overwrite(Yes/No)? \n", false},
      {{"delete", "HKLM\\SOFTWARE\\Q", "/v", "v"}, "n\n", "Delete the registry value v (Yes/No)? ", false},
      {{"delete", "HKLM\\SOFTWARE\\Q"}, "nope\n", "Permanently delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Q (Yes/No)? ", false},
      {{"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "new"}, "Yes\n", "Value v exists, overwrite(Yes/No)? ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"reg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, args, c.answer);
    EXPECT_EQ(run.exit_code, c.goes_ahead ? 0 : 1);
    // stdout holds the prompt followed by either kDone or the cancel message, and a cancel exits
    // 1.
    EXPECT_EQ(run.out, std::string(c.prompt) + (c.goes_ahead ? kDone : "The operation was canceled by the user.\n"));
    auto key = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Q");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key->GetText("v"), c.goes_ahead ? "new" : "old");
  }
  // A new value needs no question.
  const ToolRun run = Reg({"add", "HKLM\\SOFTWARE\\Q", "/v", "fresh", "/d", "x"});
  // "fresh" did not exist yet, so no prompt came before kDone.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kDone);
}

}  // namespace
