// The store UI library restored from its backup: at the first copy that works, or not at
// all after ten attempts with their pauses.

#include "common/base/store_ui_support.h"

#include <vector>

#include "tests/common_base/registration_fixture.h"
#include "tests/support/installed_product.h"

namespace registration_test {
namespace {

using std::chrono::milliseconds;

class RestoreStoreUiDllTest : public RegistrationTest {
 protected:
  static std::string Backup() { return support::StoreUiBackup(); }
  static std::string Library() { return support::StoreUiLibrary(); }

  // Records each pause and runs `on_pause` with its number (1 for the first).
  std::function<void(milliseconds)> Pauses(std::function<void(int)> on_pause = {}) {
    return [this, on_pause](milliseconds pause) {
      pauses_.push_back(pause);
      if (on_pause) on_pause(static_cast<int>(pauses_.size()));
    };
  }

  std::vector<milliseconds> pauses_;
};

TEST_F(RestoreStoreUiDllTest, CopiesTheBackupOverTheLibrary) {
  PutFile(Backup(), "store ui library v5");
  PutFile(Library(), "damaged");
  EXPECT_TRUE(store_ui::support::RestoreStoreUiDll(Pauses()));
  EXPECT_EQ(support::ReadFile(Host(Library())), "store ui library v5");
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(RestoreStoreUiDllTest, AMissingBackupFailsAfterTenAttemptsEachWithItsPause) {
  EXPECT_FALSE(store_ui::support::RestoreStoreUiDll(Pauses()));
  EXPECT_EQ(pauses_, std::vector<milliseconds>(10, milliseconds(1000)));
  EXPECT_FALSE(std::filesystem::exists(Host(Library())));
}

TEST_F(RestoreStoreUiDllTest, ABackupThatCannotBeReadIsRetriedUntilItCan) {
  // A folder in place of the backup cannot be copied, like a backup held open elsewhere.
  std::filesystem::create_directories(Host(Backup()));
  const bool restored = store_ui::support::RestoreStoreUiDll(Pauses([&](int pause) {
    if (pause == 3) {
      std::filesystem::remove(Host(Backup()));
      PutFile(Backup(), "released");
    }
  }));
  EXPECT_TRUE(restored);
  EXPECT_EQ(pauses_.size(), 3u);
  EXPECT_EQ(support::ReadFile(Host(Library())), "released");
}

TEST_F(RestoreStoreUiDllTest, ABackupThatStaysUnreadableLeavesTheLibraryAlone) {
  std::filesystem::create_directories(Host(Backup()));
  PutFile(Library(), "old");
  EXPECT_FALSE(store_ui::support::RestoreStoreUiDll(Pauses()));
  EXPECT_EQ(pauses_.size(), 10u);
  EXPECT_EQ(support::ReadFile(Host(Library())), "old");
}

}  // namespace
}  // namespace registration_test
