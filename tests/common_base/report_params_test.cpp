// What the installer hands the report client: the common parameters and the getters, and
// the background probe that fills the image disk kind.

#include <gtest/gtest.h>

#include <regex>

#include "common/base/background_threads.h"
#include "common/base/product_probes.h"
#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "common/base/report_params.h"
#include "common/base/virtualization_state.h"
#include "tests/support/temp_prefix.h"

namespace {

using base::Hive;

class ReportParamsTest : public ::testing::Test {
 protected:
  // A missing getter gives "<missing>", which cannot be confused with a getter that returns an
  // empty text.
  std::string Get(const brevox::ParamGetters& getters, const std::string& key) {
    const auto it = getters.find(key);
    return it == getters.end() ? "<missing>" : it->second();
  }
  support::TempPrefix prefix_;
  // Declared after prefix_, so it is initialised only after the temporary prefix is in place.
  std::string machine_key_ = base::ProductSettings::Get().MachineKey();
};

TEST_F(ReportParamsTest, CommonParametersAreTheFullSet) {
  const brevox::Params params = param::CommonParams();
  std::vector<std::string> keys;
  for (const auto& [key, value] : params) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ac_status", "architecture", "biz_id", "cpu_core_number", "cpu_model",
                                            "cpu_vendor", "guid", "install_source", "laptop", "locale",
                                            "logic_cpu_core_number", "opengl_demo_enable", "physical_memory",
                                            "power_strategy", "session_id", "system_type", "system_version",
                                            "windows_manufacturer"}));
  EXPECT_EQ(params.at("biz_id"), "Vantrel");
  EXPECT_EQ(params.at("system_type"), "windows");
  EXPECT_EQ(params.at("guid"), brevox::BrevoxClient::BrevoxDeviceId());
  EXPECT_TRUE(std::regex_match(params.at("guid"), std::regex("[0-9a-f]{32}")));
  // A second call returns the same session id, which is fixed once per process.
  EXPECT_EQ(params.at("session_id"), param::CommonParams().at("session_id"));  // once per run
  EXPECT_EQ(params.at("system_version"), "10.0.22631");
  EXPECT_EQ(params.at("opengl_demo_enable"), "-10240");
  EXPECT_EQ(params.at("power_strategy"), "0");
  EXPECT_GT(std::stoi(params.at("cpu_core_number")), 0);
  // Waits up to ten seconds for background work before the fixture removes the prefix under it.
  base::WaitBackgroundThreads(std::chrono::seconds(10));
}

TEST_F(ReportParamsTest, GettersReadTheRegistryAtEveryCall) {
  const brevox::ParamGetters getters = param::InitVolatileParams();
  // The values before any registry write are the defaults: empty where no value exists, otherwise
  // fixed texts such as "2000", "-1" or "CN".
  EXPECT_EQ(getters.size(), 34u);
  EXPECT_EQ(Get(getters, "main_version"), "1.0.0.0");
  EXPECT_EQ(Get(getters, "client_type"), "");
  EXPECT_EQ(Get(getters, "hyperv_enable"), "");
  EXPECT_EQ(Get(getters, "vt_enable"), "");
  EXPECT_EQ(Get(getters, "media_channel"), "2000");
  EXPECT_EQ(Get(getters, "is_system_tray_mode"), "-1");
  EXPECT_EQ(Get(getters, "image_boot_count"), "0");
  EXPECT_EQ(Get(getters, "region"), "CN");
  EXPECT_EQ(Get(getters, "imei"), "");
  EXPECT_EQ(Get(getters, "graphics_vendor"), "UNKNOWN");
  EXPECT_EQ(Get(getters, "graphics_card_count"), "1");
  EXPECT_EQ(Get(getters, "security_software_type"), "0");
  EXPECT_EQ(Get(getters, "q36"), "");

  base::RegWriteInteger(Hive::LocalMachine, machine_key_, "ClientType", 4);
  base::RegWriteInteger(Hive::LocalMachine, machine_key_, "HyperVState", 0);
  base::RegWriteInteger(Hive::LocalMachine, machine_key_, "VtState", -1);
  base::RegWriteInteger(Hive::LocalMachine, machine_key_, "ChannelId", 4242);
  base::RegWriteText(Hive::LocalMachine, machine_key_, "Version", "5.1.0.7");
  base::RegWriteInteger(Hive::CurrentUser, machine_key_, "is_system_tray_mode", 1);
  base::RegWriteInteger(Hive::CurrentUser, machine_key_ + "\\Env", "ImageBootCount", 12);
  base::RegWriteInteger(Hive::LocalMachine, machine_key_, "SecuritySoftwareType", 110);
  // The same getter objects now return the newly written values, which proves each call reads the
  // registry again.
  EXPECT_EQ(Get(getters, "client_type"), "4");
  EXPECT_EQ(Get(getters, "hyperv_enable"), "0");
  EXPECT_EQ(Get(getters, "vt_enable"), "-1");
  EXPECT_EQ(Get(getters, "media_channel"), "4242");
  EXPECT_EQ(Get(getters, "main_version"), "5.1.0.7");
  EXPECT_EQ(Get(getters, "is_system_tray_mode"), "1");
  EXPECT_EQ(Get(getters, "image_boot_count"), "12");
  EXPECT_EQ(Get(getters, "security_software_type"), "110");
  // The first value read is kept for the process.
  base::RegWriteInteger(Hive::LocalMachine, machine_key_, "SecuritySoftwareType", 1);
  // security_software_type is the exception: its first value, 110, stays for the process despite
  // the new write.
  EXPECT_EQ(Get(getters, "security_software_type"), "110");
  base::WaitBackgroundThreads(std::chrono::seconds(10));
}

TEST_F(ReportParamsTest, ImageDiskKindFollowsTheSolidStateDisks) {
  prefix_.WriteMachine(R"({"drives": [{"letter": "C", "solid_state": true, "bus": "NVMe", "free_bytes": 1073741824}]})");
  base::UpdateVdiDiscType();
  // A solid-state C drive makes the probe store 1. The default -9 makes a missing value show up as
  // distinct from 0.
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, machine_key_, "VDIImageDiscType", -9), 1);
  prefix_.WriteMachine(R"({"drives": [{"letter": "C", "solid_state": false}]})");
  base::UpdateVdiDiscType();
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, machine_key_, "VDIImageDiscType", -9), 0);
}

TEST_F(ReportParamsTest, EnvStatusCarriesTheProbedState) {
  const auto params = base::EnvStatusParams();
  // Only the presence of the probed keys is checked, since their values depend on the machine;
  // vt_support must be one of the three states.
  EXPECT_EQ(params.at("source"), "VantrelInstaller.exe");
  for (const char* key : {"hyperv_state", "vt_state", "vt_support", "ept_state", "base_board_vendor"})
    EXPECT_EQ(params.count(key), 1u) << key;
  EXPECT_TRUE(std::regex_match(params.at("vt_support"), std::regex("-1|0|1")));
}

}  // namespace
