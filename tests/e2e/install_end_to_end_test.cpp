// The packed installer, run silently as a child process in a fresh prefix: it asks the
// testbed for the components, downloads the real archives, extracts them, runs each setup
// and writes the product's registry values.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/product_settings.h"
#include "common/base/registry_values.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testbed/client/testbed.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/support/files.h"
#include "tests/support/packed_installer.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/text.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace {

using platform::Hive;
using support::InOrder;
using support::ReadFile;

constexpr const char* kVersion = "5.1.0.7";

struct Part {
  std::string name;
  int type;
  int setup_exit = 0;
};

class InstallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = prefix_.root() / "served";
    std::filesystem::create_directories(served_ / "files");
    std::string error;
    testbed_ = testbed::Testbed::Start(served_, &error);
    ASSERT_TRUE(testbed_) << error;
    const std::string base = testbed_->Url("");
    ::setenv("VANTREL_BACKEND_URL", base.c_str(), 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", base.c_str(), 1);
    ::setenv("VANTREL_REPORT_SERVICE", "127.0.0.1:9", 1);
    ::setenv("VANTREL_TIME_SCALE", "0", 1);
    record_ = prefix_.root() / "setup-record.txt";
    ::setenv("VANTREL_SETUP_RECORD", record_.c_str(), 1);
    ASSERT_TRUE(installer_.Copy());
    ASSERT_EQ(installer_.Pack(R"({"channel_id":4242,"install_mode":2})"), 0);
  }
  void TearDown() override { ::unsetenv("VANTREL_SETUP_RECORD"); }

  // Builds and serves the archives and answers the component request with them.
  void Publish(const std::vector<Part>& parts) {
    std::vector<testbed::ManifestComponent> listed;
    for (const auto& part : parts) {
      const auto archive = served_ / "files" / (part.name + ".7z");
      const auto error = testbed::BuildArchive(VANTREL_TEST_ARCHIVE_MODULE, archive,
                                               testbed::ComponentFiles(part.type, part.setup_exit));
      ASSERT_FALSE(error) << *error;
      listed.push_back({part.name, part.type, testbed_->Url("/files/" + part.name + ".7z"),
                        veraz::FileDigest(archive, veraz::HASH_MD5).value_or(""), std::filesystem::file_size(archive)});
    }
    ASSERT_TRUE(testbed_->SetAnswer("/v3/pczon_client_update",
                                    {{"status", 200}, {"body", testbed::ManifestAnswer(kVersion, listed)}}));
  }
  std::string Log() const { return support::InstallerLog(); }

  support::TempPrefix prefix_;
  std::filesystem::path served_;
  std::unique_ptr<testbed::Testbed> testbed_;
  std::filesystem::path record_;
  support::PackedInstaller installer_{prefix_.root(), VANTREL_INSTALLER_BIN, VANTREL_PACK_BIN};
};

TEST_F(InstallEndToEnd, InstallsEveryComponentAndRegistersTheProduct) {
  const std::vector<Part> parts{{"MorluneStore", 1}, {"VantrelEngine", 2}, {"VantrelAndroid", 3}};
  Publish(parts);
  ASSERT_EQ(installer_.Run({"--mode=2", "--full-install", "1"}), 0) << Log();

  const std::string key = base::ProductSettings::Get().MachineKey();
  const std::string data = base::RegReadText(Hive::LocalMachine, key, "VantrelData", "");
  ASSERT_FALSE(data.empty()) << Log();
  EXPECT_FALSE(base::RegReadText(Hive::LocalMachine, key, "InstallPath", "").empty());
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, key, "Version", ""), kVersion);
  EXPECT_EQ(base::RegReadText(Hive::LocalMachine, key, "ExperimentId", ""), "exp-1");
  EXPECT_EQ(base::RegReadInteger(Hive::CurrentUser, key, "BrandCode", -1), 0);
  // An engine and an Android subsystem were installed.
  EXPECT_EQ(base::RegReadInteger(Hive::LocalMachine, key, "ClientType", -1), 0);

  std::string expected_runs;
  for (const auto& part : parts) {
    const auto folder = *platform::ToHostPath(data + "\\Component\\" + part.name);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Setup.exe")) << folder;
    expected_runs += part.name + "|--install|1|--no-create-desktop-link|1|--no-create-start-menu-link|1\n";
  }
  EXPECT_TRUE(std::filesystem::exists(*platform::ToHostPath(data + "\\Component\\MorluneStore\\resources\\icon\\apk.ico")));
  EXPECT_EQ(ReadFile(record_), expected_runs);

  std::string missing;
  const std::string log = Log();
  EXPECT_TRUE(InOrder(log,
                      {"request compinfo success", "start download MorluneStore", "download success MorluneStore",
                       "start download VantrelEngine", "download success VantrelEngine",
                       "start download VantrelAndroid", "download success VantrelAndroid", "]: download success\n",
                       "set pre registery success", "start install MorluneStore", "extract file success",
                       "execute setup success", "install success MorluneStore", "install success VantrelEngine",
                       "install success VantrelAndroid", "install comps success", "set post registery success"},
                      &missing))
      << "missing in order: " << missing << "\n"
      << log;
}

TEST_F(InstallEndToEnd, FailingSetupEndsWithCode3AndRemovesTheProductKeys) {
  Publish({{"MorluneStore", 1}, {"VantrelEngine", 2, 67}, {"VantrelAndroid", 3}});
  EXPECT_EQ(installer_.Run({"--mode=2", "--full-install", "1"}), 3) << Log();

  const std::string record = ReadFile(record_);
  EXPECT_NE(record.find("MorluneStore|"), std::string::npos);
  EXPECT_NE(record.find("VantrelEngine|"), std::string::npos);
  EXPECT_EQ(record.find("VantrelAndroid|"), std::string::npos);
  const std::string log = Log();
  EXPECT_NE(log.find("execute setup fail, code: 67"), std::string::npos) << log;
  EXPECT_NE(log.find("[BadExit]: install comps fail"), std::string::npos) << log;
  EXPECT_FALSE(platform::RegistryKey::Open(Hive::LocalMachine, base::ProductSettings::Get().MachineKey()));
}

// The manifest answer does not parse: the installer throws and catches the parse error
// itself, and its exception logger leaves a line for it before the error's own line.
TEST_F(InstallEndToEnd, ACaughtParseErrorLeavesACrashLine) {
  ASSERT_TRUE(testbed_->SetFault("/v3/pczon_client_update", {{"bad_json", true}}));
  EXPECT_NE(installer_.Run({"--mode=2"}), 0);
  const std::string log = Log();
  std::string missing;
  EXPECT_TRUE(InOrder(log, {"][ExceptionHandler]: Crash!!!, exception code: 3765269347, exception address: 0x",
                            "json parse fail"},
                      &missing))
      << missing << "\n" << log;
}

}  // namespace
