// The packed installer with its local tables on real SQLite files: an installer started for
// an app takes its channel's component list from "OTable.db" instead of asking, the
// install that used it deletes the row, the install marks "zon" in "OemCounter", and an
// unusable table never blocks the install.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/data/database.h"
#include "common/data/oem_table.h"
#include "platform/paths.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kChannel = 4242;  // packed into the installer by the fixture
const std::string kStoreSetupRun =
    "MorluneStore|--install|1|--no-create-desktop-link|1|--no-create-start-menu-link|1\n";

class LocalTablesEndToEnd : public e2e::EndToEnd {
 protected:
  std::int64_t OemCounter() const {
    return base::RegReadInteger(base::Hive::LocalMachine, base::ProductSettings::Get().MachineKey(), "OemCounter", -1);
  }
  fs::path DbFolder() const { return *platform::ToHostPath(base::ProductSettings::Get().UserFolder(4)); }
};

TEST_F(LocalTablesEndToEnd, AppInstallTakesTheCachedListAndDeletesItOnceInstalled) {
  // An earlier run kept the channel's list (the store alone); the backend would answer
  // with more.
  const json answer = Serve({{"MorluneStore", 1}, {"VantrelEngine", 2}});
  ASSERT_TRUE(testbed_->SetAnswer(e2e::kClientUpdatePath, {{"status", 200}, {"body", answer}}));
  json kept = answer["data"];
  kept["components"].erase(1);
  ASSERT_TRUE(oem::OemTable().SetClientUpdateInfo(kChannel, kept));
  ASSERT_TRUE(base::RegWriteInteger(base::Hive::LocalMachine, base::ProductSettings::Get().MachineKey(), "OemCounter", 4));

  // The download-only run of the app keeps the list and sends no component request.
  ASSERT_EQ(installer_.Run({"--mode=2", "--install-action=1", "--sdk-product=com.example.game"}), 0) << Log();
  EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 0u);
  EXPECT_EQ(oem::OemTable().GetClientUpdateInfo(kChannel), kept);

  // The install-only run installs from it, then deletes the row.
  ASSERT_EQ(installer_.Run({"--mode=2", "--install-action=2", "--sdk-product=com.example.game", "--full-install=1"}), 0)
      << Log();
  EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 0u);
  EXPECT_EQ(support::ReadFile(record_), kStoreSetupRun);  // the cached list's one component
  EXPECT_FALSE(oem::OemTable().GetClientUpdateInfo(kChannel));
  EXPECT_EQ(OemCounter(), 5);
}

TEST_F(LocalTablesEndToEnd, PlainInstallMarksZonAndLeavesTheCacheAlone) {
  Publish({{"MorluneStore", 1}});
  ASSERT_EQ(installer_.Run({"--mode=2"}), 0) << Log();
  EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 1u);
  EXPECT_EQ(OemCounter(), 1);
  EXPECT_FALSE(oem::OemTable().GetClientUpdateInfo(kChannel));
}

TEST_F(LocalTablesEndToEnd, UnusableTablesNeverBlockTheInstall) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& db_folder);
    bool row_replaced;  // the request's answer is stored for the channel afterwards
  };
  const Case cases[] = {
      {"stored row is not JSON",
       [](const fs::path&) {
         ASSERT_TRUE(oem::OemTable().Set({oem::ClientUpdateInfoKey(kChannel), "{\"version\":", false, {}}));
       },
       true},
      {"stored list names a path, not a file",
       [](const fs::path&) {
         json list = {{"version", "1"},
                      {"components",
                       {{{"size", 1}, {"type", 1}, {"name", "../../evil"}, {"url", "u"}, {"md5", "m"}, {"version", "1"}}}}};
         ASSERT_TRUE(oem::OemTable().SetClientUpdateInfo(kChannel, list));
       },
       true},
      {"corrupt OTable.db", [](const fs::path& folder) { support::WriteFile(folder / "OTable.db", std::string(8192, 'z')); },
       false},
      {"db is a file", [](const fs::path& folder) {
         fs::remove_all(folder);
         support::WriteFile(folder, "not a folder");
       },
       false},
  };
  const json answer = Serve({{"MorluneStore", 1}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DbFolder());
    fs::remove(record_);
    ASSERT_TRUE(testbed_->Reset());
    ASSERT_TRUE(testbed_->SetAnswer(e2e::kClientUpdatePath, {{"status", 200}, {"body", answer}}));
    c.spoil(DbFolder());

    EXPECT_EQ(installer_.Run({"--mode=2", "--sdk-product=com.example.game"}), 0) << Log();

    EXPECT_EQ(RequestsTo(e2e::kClientUpdatePath), 1u);
    EXPECT_EQ(support::ReadFile(record_), kStoreSetupRun);
    if (c.row_replaced) {
      EXPECT_EQ(oem::OemTable().GetClientUpdateInfo(kChannel), answer["data"]);
    }
  }
  fs::remove_all(DbFolder());
}

}  // namespace
