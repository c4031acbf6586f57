// The local tables on real SQLite files in the per-user "db" folder of a fresh prefix.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/data/config_table.h"
#include "common/data/database.h"
#include "common/data/install_state_table.h"
#include "common/data/oem_table.h"
#include "tests/support/files.h"
#include "tests/support/installed_product.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using config_table::ConfigRecord;
using config_table::ConfigTable;
using config_table::DatabasePath;

// Each test gets a fresh prefix. configs_ is declared after prefix_, and members initialise in
// declaration order, so the prefix already exists when DatabasePath runs.
class Tables : public ::testing::Test {
 protected:
  // Rows of a file read with SQLite directly, as the store or the sqlite3 shell sees them.
  static std::vector<std::vector<std::string>> Rows(const std::string& windows_path, const std::string& sql) {
    // Opens the file read-only through its host path, independently of the table classes, to show
    // what they actually wrote.
    SQLite::Database db(support::HostOf(windows_path).string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, sql);
    std::vector<std::vector<std::string>> rows;
    while (query.executeStep()) {
      std::vector<std::string> row;
      // Every column is read as text, so the expected rows compare strings even for the integer
      // encrypt column.
      for (int i = 0; i < query.getColumnCount(); ++i) row.push_back(query.getColumn(i).getString());
      rows.push_back(row);
    }
    return rows;
  }

  support::TempPrefix prefix_;
  const std::string configs_ = DatabasePath(config_table::kConfigsFile);
};

TEST_F(Tables, FilesLiveInThePerUserDbFolderInWalMode) {
  EXPECT_EQ(configs_, base::ProductSettings::Get().UserFolder(4) + "\\Configs.db");
  // The database lives in the roaming per-user "db" folder of the prefix.
  EXPECT_NE(configs_.find("\\AppData\\Roaming\\Morlune\\Vantrel\\db\\Configs.db"), std::string::npos) << configs_;
  ConfigTable table(configs_);
  ASSERT_TRUE(table.IsOpen());
  ASSERT_TRUE(table.Set({"k", "v", false, {}}));
  // The WAL journal mode is stored in the file itself, so a fresh read-only connection reports
  // "wal".
  EXPECT_EQ(Rows(configs_, "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  // SQLite keeps the statement without its "IF NOT EXISTS".
  const std::string_view guard = "CREATE TABLE IF NOT EXISTS ";
  // The stored schema must equal kConfigsStatement with its leading "CREATE TABLE IF NOT EXISTS "
  // swapped for "CREATE TABLE ". The substr requires the constant to start with exactly that
  // guard.
  EXPECT_EQ(Rows(configs_, "SELECT sql FROM sqlite_master WHERE name='configs'").at(0).at(0),
            "CREATE TABLE " + std::string(config_table::kConfigsStatement.substr(guard.size())));
}

TEST_F(Tables, SetReplacesByKeyGetReadsDeleteRemoves) {
  ConfigTable table(configs_);
  ASSERT_TRUE(table.Set({"vantrel.a", "first", false, {}}));
  ASSERT_TRUE(table.Set({"vantrel.b", "other", false, {}}));
  // A second Set on the same key replaces the row instead of adding one, so one row with "second"
  // remains.
  ASSERT_TRUE(table.Set({"vantrel.a", "second", false, {}}));

  EXPECT_EQ(Rows(configs_, "SELECT key,value,encrypt,json_data FROM configs WHERE key='vantrel.a'"),
            (std::vector<std::vector<std::string>>{{"vantrel.a", "second", "0", ""}}));
  EXPECT_EQ(table.Get("vantrel.a"), (ConfigRecord{"vantrel.a", "second", false, {}}));
  EXPECT_FALSE(table.Get("vantrel.missing"));
  // An empty key is never found.
  EXPECT_FALSE(table.Get(""));

  table.Delete("vantrel.a");
  table.Delete("");  // nothing to do
  EXPECT_FALSE(table.Get("vantrel.a"));
  EXPECT_TRUE(table.Get("vantrel.b"));
  // A second object on the same file sees what the first committed.
  EXPECT_EQ(ConfigTable(configs_).Get("vantrel.b")->value, "other");
}

TEST_F(Tables, EncryptedJsonDataIsStoredAsBase64OfXxteaUnderTheDeviceKey) {
  const std::string device_id = "0123456789abcdefXYZ";
  // The second constructor argument is the device identifier. Only its first 16 bytes make the
  // key, so this matches the codec's key "0123456789abcdefXYZ".
  ConfigTable table(configs_, device_id);
  ASSERT_TRUE(table.Set({"secret", "v", true, "{\"pkg_name\":\"com.example.game\"}"}));

  // The same bytes as the codec's known answer for this text and key.
  EXPECT_EQ(Rows(configs_, "SELECT encrypt,json_data FROM configs WHERE key='secret'"),
            (std::vector<std::vector<std::string>>{{"1", "ZcCe2oyAi9UYFG/hnPE04GPwnaW74wE9GoV+EtpgbmSwqSfE"}}));
  // Get decrypts json_data back to the text that was set.
  EXPECT_EQ(table.Get("secret"), (ConfigRecord{"secret", "v", true, "{\"pkg_name\":\"com.example.game\"}"}));

  // Another device cannot read it; without a device identifier nothing is encrypted or decrypted.
  EXPECT_FALSE(ConfigTable(configs_, "another device").Get("secret"));
  ConfigTable no_device(configs_);
  EXPECT_FALSE(no_device.Get("secret"));
  // Without a device identifier, an encrypted record is refused on Set and nothing is stored, as
  // the following Get shows.
  EXPECT_FALSE(no_device.Set({"secret2", "v", true, "x"}));
  EXPECT_FALSE(no_device.Get("secret2"));
}

// Ways a table's file can be unusable; each makes every table on it inert.
struct Broken {
  const char* name;
  // Damages the db folder, given as a host path, before the tables are opened.
  std::function<void(const fs::path& db_folder)> spoil;
};

// What still works on tables that should be inert; empty when nothing does.
std::string WhatStillWorks(const std::string& configs, const std::string& oem, const std::string& states) {
  // Names each operation that succeeded, followed by a space, so "" means every table was inert.
  // Delete's outcome is not checked; it only runs.
  std::string working;
  ConfigTable table(configs);
  if (table.Set({"k", "v", false, {}})) working += "Set ";
  if (table.Get("k")) working += "Get ";
  table.Delete("k");
  oem::OemTable oem_table(oem);
  if (oem_table.SetClientUpdateInfo(1, nlohmann::json::object())) working += "SetClientUpdateInfo ";
  if (oem_table.GetClientUpdateInfo(1)) working += "GetClientUpdateInfo ";
  if (config_table::InstallStateTable(states).SaveInstallState("com.example", R"({"state":1})")) {
    working += "SaveInstallState ";
  }
  return working;
}

TEST_F(Tables, CorruptFilesAndAFileInPlaceOfTheFolderLeaveTablesInert) {
  // Two ways to break the folder: every table file overwritten with 8192 bytes that are no SQLite
  // header, or the folder itself replaced by a regular file so no table file can be made under it.
  const std::vector<Broken> cases{
      {"corrupt files",
       [](const fs::path& folder) {
         for (const char* file : {"Configs.db", "OTable.db", "install_states.db"}) {
           support::WriteFile(folder / file, std::string(8192, '\x5a'));
         }
       }},
      {"db is a file", [](const fs::path& folder) {
         fs::remove_all(folder);
         support::WriteFile(folder, "not a folder");
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = support::HostOf(base::ProductSettings::Get().UserFolder(4));
    c.spoil(folder);
    EXPECT_EQ(WhatStillWorks(configs_, DatabasePath(config_table::kOemFile),
                             DatabasePath(config_table::kInstallStatesFile)),
              "");
    // A table on such a file also reports itself as not open.
    EXPECT_FALSE(ConfigTable(configs_).IsOpen());
    // Removes the damage so the next case starts without a db folder.
    fs::remove_all(folder);
  }
}

TEST_F(Tables, CorruptFileIsLeftAsItWas) {
  const fs::path file = support::HostOf(configs_);
  const std::string garbage(8192, '\x5a');
  ASSERT_TRUE(support::WriteFile(file, garbage));
  // A Set on a corrupt file fails. The file is neither replaced nor repaired, and its bytes stay
  // exactly as written.
  EXPECT_FALSE(ConfigTable(configs_).Set({"k", "v", false, {}}));
  EXPECT_EQ(support::ReadFile(file), garbage);
}

// A folder the user may not write to. Root writes everywhere, so as root the checks run in
// a child that has dropped to an unprivileged user.
TEST_F(Tables, ReadOnlyDbFolderLeavesTablesInert) {
  const std::string oem_path = DatabasePath(config_table::kOemFile);
  const std::string states_path = DatabasePath(config_table::kInstallStatesFile);
  const fs::path folder = support::HostOf(base::ProductSettings::Get().UserFolder(4));
  // An earlier run left a database there.
  ASSERT_TRUE(ConfigTable(configs_).Set({"k", "old", false, {}}));
  // Makes every folder from the db folder's parent up to and including the prefix root 0755, so an
  // unprivileged process can reach the file.
  for (fs::path p = folder.parent_path(); p != prefix_.root().parent_path(); p = p.parent_path()) {
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
  }
  // The file stays readable by others, so only the missing write permission on the folder decides
  // the outcome.
  ASSERT_EQ(::chmod(support::HostOf(configs_).c_str(), 0644), 0);
  // 0555 lets others list and enter the folder but not create files in it, for example SQLite's
  // journal files.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  // A non-root user already lacks write access and runs the checks in-process.
  if (::geteuid() != 0) {
    EXPECT_EQ(WhatStillWorks(configs_, oem_path, states_path), "");
  } else {
    // The child reports by exit code: 3 if dropping privileges failed, 1 if any operation still
    // worked, 0 if all were inert. The group must change before the user, because after setuid to
    // 65534 setgid is no longer allowed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(WhatStillWorks(configs_, oem_path, states_path).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::chmod(folder.c_str(), 0755);
  // The row from before is intact, so the inert tables changed nothing in the file.
  EXPECT_EQ(ConfigTable(configs_).Get("k")->value, "old");
}

// Four threads each write 40 distinct keys through their own ConfigTable objects. No failed Set
// and a final count of 160 rows show that no write was lost to contention.
TEST_F(Tables, WritersOnSeveralThreadsTakeTurns) {
  constexpr int kThreads = 4;
  constexpr int kRows = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        // A new object per row makes the threads contend on opening the file as well as on
        // writing.
        ConfigTable table(configs_);
        if (!table.Set({"t" + std::to_string(t) + "." + std::to_string(i), "v", false, {}})) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Rows(configs_, "SELECT count(*) FROM configs").at(0).at(0), std::to_string(kThreads * kRows));
}

TEST_F(Tables, ClientUpdateListsAreKeptPerChannel) {
  // A default-constructed OemTable uses the file at DatabasePath(kOemFile), as the read below
  // shows.
  oem::OemTable table;
  const nlohmann::json list = {{"version", "9.1.0.3"},
                               {"components",
                                {{{"size", 10}, {"type", 1}, {"name", "Store"}, {"url", "u"}, {"md5", "m"}, {"version", "1"}}}}};
  ASSERT_TRUE(table.SetClientUpdateInfo(4242, list));
  const std::string otable = DatabasePath(config_table::kOemFile);
  // The list is one row in OTable.db's configs table, keyed by channel number, with the list's
  // compact dump as its value and no encryption.
  EXPECT_EQ(Rows(otable, "SELECT key,value,encrypt,json_data FROM configs"),
            (std::vector<std::vector<std::string>>{{"oem.channel.client_update_info.4242", list.dump(), "0", ""}}));
  EXPECT_EQ(table.GetClientUpdateInfo(4242), list);
  EXPECT_FALSE(table.GetClientUpdateInfo(4243));

  // A row that is no longer JSON is no list.
  ASSERT_TRUE(table.Set({"oem.channel.client_update_info.7", "{\"version\":", false, {}}));
  EXPECT_FALSE(table.GetClientUpdateInfo(7));

  table.DeleteClientUpdateInfo(4242);
  // A fresh object confirms that the delete reached the file.
  EXPECT_FALSE(oem::OemTable().GetClientUpdateInfo(4242));
}

TEST_F(Tables, InstallStatesKeepTheLastStatePerPackage) {
  config_table::InstallStateTable states;
  ASSERT_TRUE(states.SaveInstallState("com.example.game", R"({"state":"active","progress":0.5})"));
  // Saving the same package again replaces its state, so there is one row per package.
  ASSERT_TRUE(states.SaveInstallState("com.example.game", R"({"state":"Installed","progress":0})"));
  ASSERT_TRUE(states.SaveInstallState("com.other", R"({"state":"INIT"})"));
  EXPECT_EQ(Rows(DatabasePath(config_table::kInstallStatesFile),
                 "SELECT package_name,install_state FROM install_states ORDER BY package_name"),
            (std::vector<std::vector<std::string>>{{"com.example.game", R"({"state":"Installed","progress":0})"},
                                                   {"com.other", R"({"state":"INIT"})"}}));
}

TEST_F(Tables, InstallStateIsKeptCompactWithItsKeysInTheGivenOrder) {
  config_table::InstallStateTable states;
  // The stored text drops the whitespace but keeps the keys in the order given ("z" before "a"),
  // not sorted.
  ASSERT_TRUE(states.SaveInstallState(
      "com.example.game", "{ \"pkgname\": \"com.example.game\", \"status\": \"paused\", \"code\": 3, \"applet\": {\"z\": 1, \"a\": 2} }"));
  EXPECT_EQ(Rows(DatabasePath(config_table::kInstallStatesFile), "SELECT install_state FROM install_states"),
            (std::vector<std::vector<std::string>>{
                {R"({"pkgname":"com.example.game","status":"paused","code":3,"applet":{"z":1,"a":2}})"}}));
}

TEST_F(Tables, InstallStateThatIsNoJsonObjectIsNotStored) {
  // Refused inputs: empty, truncated JSON, an array, a string, and arrays nested 100 deep.
  const std::vector<std::string> texts = {"", "{\"state\":", "[1,2]", "\"text\"", std::string(100, '[') + std::string(100, ']')};
  config_table::InstallStateTable states;
  for (const std::string& text : texts) {
    EXPECT_FALSE(states.SaveInstallState("com.example.game", text)) << text;
  }
  // Refusal happens before the file is opened, so the file never comes into being.
  EXPECT_FALSE(fs::exists(support::HostOf(DatabasePath(config_table::kInstallStatesFile))));
}

// A link in place of a table file, or of the journal SQLite keeps beside it, pointing to a
// path outside the prefix that does not exist yet.
TEST_F(Tables, LinkInPlaceOfATableIsRefusedAndNothingIsCreatedWhereItPoints) {
  struct LinkCase {
    const char* file;     // the table whose file is linked
    const char* linked;   // the name that is the link
  };
  // The link stands either for the table file itself or for a journal file beside it: the WAL file
  // for Configs.db and the rollback journal for install_states.db.
  const std::vector<LinkCase> cases{{"Configs.db", "Configs.db"},
                                    {"OTable.db", "OTable.db"},
                                    {"install_states.db", "install_states.db"},
                                    {"Configs.db", "Configs.db-wal"},
                                    {"install_states.db", "install_states.db-journal"}};
  support::TempFolder outside("vantrel-outside");
  const fs::path folder = support::HostOf(base::ProductSettings::Get().UserFolder(4));
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.linked);
    // Recreated each case, because the previous case removed the folder together with its link.
    fs::create_directories(folder);
    const fs::path target = outside.path() / "made-here.db";
    ASSERT_FALSE(fs::exists(target));
    // A dangling link to a path outside the prefix. If the target exists afterwards, the table
    // followed the link.
    fs::create_symlink(target, folder / c.linked);
    support::LogCapture log(prefix_.root() / "log");

    const std::string path = DatabasePath(c.file);
    bool written = false;
    // Only the table whose file is involved tries a write.
    if (std::string_view(c.file) == "Configs.db") written = ConfigTable(path).Set({"k", "v", false, {}});
    if (std::string_view(c.file) == "OTable.db") written = oem::OemTable(path).SetClientUpdateInfo(1, nlohmann::json::object());
    if (std::string_view(c.file) == "install_states.db") {
      written = config_table::InstallStateTable(path).SaveInstallState("com.example", R"({"state":1})");
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / c.linked)));
    // The log names both the table's Windows-style path and the host path of the link.
    EXPECT_NE(log.Text().find("local table " + path + " refused: " + (folder / c.linked).string() +
                              " is a symbolic link"),
              std::string::npos);
    // Removes the folder and the link, so the next case starts clean.
    fs::remove_all(folder);
  }
}

class OemCounter : public Tables {
 protected:
  std::int64_t Counter() const {
    // Reads OemCounter from the machine key, with -1 when the value is absent.
    return base::RegReadInteger(base::Hive::LocalMachine, base::ProductSettings::Get().MachineKey(), "OemCounter", -1);
  }
  void SetCounter(std::int64_t value) {
    ASSERT_TRUE(
        base::RegWriteInteger(base::Hive::LocalMachine, base::ProductSettings::Get().MachineKey(), "OemCounter", value));
  }
};

TEST_F(OemCounter, FlagsOfThePartnerChannels) {
  // Each name maps to its own bit: zon 1, dunn 2, pelto 4, voduvadi 8.
  EXPECT_EQ(oem::OemFlags(), (std::map<std::string, std::uint64_t, std::less<>>{
                                 {"dunn", 2}, {"pelto", 4}, {"voduvadi", 8}, {"zon", 1}}));
}

TEST_F(OemCounter, ZonOnFourGivesFiveOncePerMarker) {
  SetCounter(4);
  oem::OemMarker marker;
  // The name's bit is ORed into the counter: 4 | 1 = 5.
  marker.MarkOem("zon");
  EXPECT_EQ(Counter(), 5);

  SetCounter(4);
  marker.MarkOem("zon");
  // One OemMarker acts once. Even a different name on the same marker writes nothing, so the reset
  // 4 stays.
  marker.MarkOem("dunn");
  EXPECT_EQ(Counter(), 4);  // the marker has acted already

  oem::OemMarker another;
  // A new marker acts again: 4 | 2 = 6.
  another.MarkOem("dunn");
  EXPECT_EQ(Counter(), 6);
}

TEST_F(OemCounter, UnknownNamesAndSetBitsWriteNothing) {
  // Names must match exactly, including case. Unknown or empty names leave the value absent.
  oem::OemMarker().MarkOem("Zon");  // names are exact
  oem::OemMarker().MarkOem("");
  EXPECT_EQ(Counter(), -1);         // still absent
  // An absent counter counts as 0: 0 | 8 = 8. Marking voduvadi again with bit 8 already set leaves
  // 8.
  oem::OemMarker().MarkOem("voduvadi");
  EXPECT_EQ(Counter(), 8);
  oem::OemMarker().MarkOem("voduvadi");
  EXPECT_EQ(Counter(), 8);
}

}  // namespace
