#include "global_config/product_state.h"

#include <gtest/gtest.h>

#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

namespace {

using platform::Hive;

// Maps a Windows path into the host file system, creates its parent folders and writes one byte so
// the file exists.
void Touch(const std::string& windows_path) {
  auto host = *platform::ToHostPath(windows_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "x";
}

TEST(ProductState, InstalledAndReinstallNeeded) {
  const std::string app = "C:\\Program Files\\Morlune\\Vantrel\\Application\\";
  struct Case {
    const char* name;
    std::string user_version, machine_version;  // empty: not written
    std::vector<std::string> files;
    long long brand_code;
    bool installed, reinstall;
  } cases[] = {
      {"nothing registered", "", "", {}, 10, false, false},
      {"version 1.0.0.0 counts as absent", "", "1.0.0.0", {"1.0.0.0\\VantrelStore.exe", "1.0.0.0\\Vantrel.exe"}, 0,
       false, false},
      {"both programs present", "", "6.0.1", {"6.0.1\\VantrelStore.exe", "6.0.1\\Vantrel.exe"}, 0, true, false},
      {"user version wins", "6.2", "6.0.1", {"6.0.1\\VantrelStore.exe", "6.0.1\\Vantrel.exe"}, 0, false, false},
      {"store missing", "", "6.0.1", {"6.0.1\\Vantrel.exe"}, 10, false, false},
      {"brand 10 without store ui", "", "6.0.1", {"6.0.1\\VantrelStore.exe", "6.0.1\\Vantrel.exe"}, 10, true, true},
      {"brand 10 with store ui", "", "6.0.1",
       {"6.0.1\\VantrelStore.exe", "6.0.1\\Vantrel.exe", "6.0.1\\store_ui_dll.dll"}, 10, true, false},
      {"other brand", "", "6.0.1", {"6.0.1\\VantrelStore.exe", "6.0.1\\Vantrel.exe"}, 11, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own prefix, so the registry values and files of earlier cases are not
    // visible.
    support::TempPrefix prefix;
    if (!c.user_version.empty())
      base::RegWriteText(Hive::CurrentUser, "SOFTWARE\\Morlune\\Vantrel", "Version", c.user_version);
    if (!c.machine_version.empty())
      base::RegWriteText(Hive::LocalMachine, "SOFTWARE\\Morlune\\Vantrel", "Version", c.machine_version);
    for (const auto& f : c.files) Touch(app + f);
    const bool installed = config::EvaluateProductInstalled();
    EXPECT_EQ(installed, c.installed);
    // The reinstall check takes the installed result just computed, so "nothing registered" with
    // brand 10 still needs no reinstall.
    EXPECT_EQ(config::EvaluateReinstallNeeded(installed, c.brand_code), c.reinstall);
  }
}

}  // namespace
