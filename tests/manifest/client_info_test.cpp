// The client information: registry values read on every call, the probes' values, and
// the install folder's creation time.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "common/base/hardware_profile.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/base/virtualization_state.h"
#include "manifest_test_support.h"
#include "report/brevox_client.h"
#include "tool/app_detail.h"
#include "tool/client_info.h"

namespace tool {
namespace {

// Adds nothing to ManifestFixture; prefix_, tb() and Requests() below come from it.
class ClientInfoTest : public manifest_test::ManifestFixture {};

TEST_F(ClientInfoTest, RegistryValuesAreReadAgainOnEveryCall) {
  using base::Hive;
  const std::string key = base::ProductSettings::Get().MachineKey();
  const ClientInfo before = BuildClientInfo();
  EXPECT_EQ(before.client_type, -1);
  EXPECT_EQ(before.is_auto_pre_download, 1);
  EXPECT_EQ(before.main_version, "1.0.0.0");

  // ClientType and Version go under the machine key in LocalMachine, and PreDownloadSwitch under
  // its Settings\VantrelStore subkey in CurrentUser. A second BuildClientInfo must see all three.
  base::RegWriteInteger(Hive::LocalMachine, key, "ClientType", 3);
  base::RegWriteText(Hive::LocalMachine, key, "Version", "6.6.6.6");
  base::RegWriteInteger(Hive::CurrentUser, key + "\\Settings\\VantrelStore", "PreDownloadSwitch", 0);
  const ClientInfo after = BuildClientInfo();

  EXPECT_EQ(after.client_type, 3);
  EXPECT_EQ(after.main_version, "6.6.6.6");
  EXPECT_EQ(after.is_auto_pre_download, 0);
  // The hardware part is the same object's copy.
  EXPECT_EQ(after.cpu_core_number, before.cpu_core_number);
  EXPECT_EQ(after.locale, before.locale);
  EXPECT_GT(after.cpu_core_number, 0);
  EXPECT_GT(after.physical_memory, 0);
}

TEST_F(ClientInfoTest, ARunningStoreProcessOpensTheMarket) {
  // Any process whose program is named like the store counts, as a process list does.
  const pid_t store = ::fork();
  ASSERT_GE(store, 0);
  if (store == 0) {
    // execv takes char* strings, which string literals are not in C++, hence the local arrays.
    // argv[0] "VantrelStore.exe" gives the sleep process the store's name.
    char name[] = "VantrelStore.exe";
    char seconds[] = "30";
    char* argv[] = {name, seconds, nullptr};
    ::execv("/bin/sleep", argv);
    ::_exit(127);
  }
  bool open = false;
  // Polls up to 200 times at 10 ms, because until exec takes effect the child still carries the
  // test program's name.
  for (int i = 0; i < 200 && !open; ++i) {  // until the child has exec'd
    open = BuildClientInfo().is_open_market == 1;
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(store, SIGKILL);
  ::waitpid(store, nullptr, 0);
  EXPECT_TRUE(open);
}

TEST_F(ClientInfoTest, IdentityAndProbesComeFromTheirModules) {
  const ClientInfo info = BuildClientInfo();
  EXPECT_EQ(info.guid, brevox::BrevoxClient::BrevoxDeviceId());
  // guid must equal the device id and be exactly 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(info.guid, std::regex("[0-9a-f]{32}"))) << info.guid;
  EXPECT_EQ(info.dovra, "");  // no identity library beside the test program
  EXPECT_EQ(info.vt_state, base::ClientInfoVtState());
  EXPECT_EQ(info.graphics_vendor, "UNKNOWN");  // no graphics cache yet
  EXPECT_EQ(info.cpu_vendor, base::CpuVendor());
  EXPECT_EQ(info.system_version, "10.0.22631");
}

TEST_F(ClientInfoTest, InstallTimeIsTheCreationTimeOfTheRegisteredFolder) {
  const std::string key = base::ProductSettings::Get().MachineKey();
  // The registered path C:\Program Files\Vantrel is resolved under the prefix's drives/c folder.
  // The folder is created just now, so its creation time must be within 5 s of now. A path to a
  // folder that does not exist gives 0.
  const auto folder = prefix_.path() / "drives" / "c" / "Program Files" / "Vantrel";
  std::filesystem::create_directories(folder);
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));

  base::RegWriteText(base::Hive::LocalMachine, key, "InstallPath", "C:\\Program Files\\Vantrel");
  const std::uint64_t installed = BuildClientInfo().zon_install_time;
  EXPECT_GE(installed + 5, now);
  EXPECT_LE(installed, now + 5);

  base::RegWriteText(base::Hive::LocalMachine, key, "InstallPath", "C:\\Program Files\\Gone");
  EXPECT_EQ(BuildClientInfo().zon_install_time, 0u);
}

// The windows' app-detail call carries this machine's client information.
TEST_F(ClientInfoTest, AppDetailRequestCarriesTheClientInformation) {
  const nlohmann::json record = {{"pkg_name", "com.example.info"}, {"app_name", "Info"}, {"icon", "i"},
                                 {"downloader_icon", "d"}, {"game_type", 4}};
  ASSERT_TRUE(tb().SetAnswer("/pc_zon_client/pczon_get_app_detail",
                             {{"body", {{"data", {{"apps", {{"com.example.info", record}}}}}}}}));

  EXPECT_TRUE(FetchAppDetail("com.example.info").found);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["pkg_name"], "com.example.info");
  // Free disk space may move between two calls; the record's shape and steady values do not.
  const nlohmann::json expected = ToJson(BuildClientInfo());
  std::vector<std::string> sent_keys, expected_keys;
  for (const auto& [key, value] : body["env_info"].items()) sent_keys.push_back(key);
  for (const auto& [key, value] : expected.items()) expected_keys.push_back(key);
  EXPECT_EQ(sent_keys, expected_keys);
  EXPECT_EQ(body["env_info"]["cpu_core_number"], expected["cpu_core_number"]);
}

}  // namespace
}  // namespace tool
