/*
 * Starts each test with a temporary prefix, a testbed serving the prefix's "served" folder,
 * environment variables that point the installer's backends and setup record into that prefix, and
 * a copied installer packed with channel 4242 and install mode 2. Tests then call Publish to build
 * archives and answer the component request with a manifest of them, run the installer, and read
 * Log for its output. Publish needs SetUp to have run first, because it writes into served_ and
 * uses testbed_.
 */
#pragma once
// The packed installer in a fresh prefix against a testbed that serves real component
// archives: the settings point every backend at the testbed, pauses are scaled away and
// each setup records how it was started.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/client/testbed.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/support/installer_log.h"
#include "tests/support/packed_installer.h"
#include "tests/support/temp_prefix.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace e2e_test {

// Version string put into the manifest answer that Publish serves.
constexpr const char* kVersion = "5.1.0.7";

// type and setup_exit both go to ComponentFiles; setup_exit defaults to 0.
struct Part {
  std::string name;
  int type;
  int setup_exit = 0;
};

class InstallEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = prefix_.root() / "served";
    // Archives are built into "files", so that folder must exist before Publish runs.
    std::filesystem::create_directories(served_ / "files");
    std::string error;
    // Start returns null on failure and fills error, which the assertion prints.
    testbed_ = testbed::Testbed::Start(served_, &error);
    ASSERT_TRUE(testbed_) << error;
    // Url("") gives the testbed's base address, and both backend variables are set to it.
    const std::string base = testbed_->Url("");
    ::setenv("VANTREL_BACKEND_URL", base.c_str(), 1);
    ::setenv("VANTREL_TEST_BACKEND_URL", base.c_str(), 1);
    ::setenv("VANTREL_REPORT_SERVICE", "127.0.0.1:9", 1);
    ::setenv("VANTREL_TIME_SCALE", "0", 1);
    record_ = prefix_.root() / "setup-record.txt";
    ::setenv("VANTREL_SETUP_RECORD", record_.c_str(), 1);
    // The installer is copied into the prefix before Pack writes the channel and install mode
    // settings into it.
    ASSERT_TRUE(installer_.Copy());
    ASSERT_EQ(installer_.Pack(R"({"channel_id":4242,"install_mode":2})"), 0);
  }
  // Only the record variable is cleared; the other variables stay set in this process.
  void TearDown() override { ::unsetenv("VANTREL_SETUP_RECORD"); }

  // Builds and serves the archives and answers the component request with them.
  void Publish(const std::vector<Part>& parts) {
    std::vector<testbed::ManifestComponent> listed;
    for (const auto& part : parts) {
      const auto archive = served_ / "files" / (part.name + ".7z");
      // A fatal assertion here only leaves Publish, so the caller's later steps still run unless
      // it checks for fatal failures.
      const auto error = testbed::BuildArchive(VANTREL_TEST_ARCHIVE_MODULE, archive,
                                               testbed::ComponentFiles(part.type, part.setup_exit));
      ASSERT_FALSE(error) << *error;
      // Each component is listed with its served URL, MD5 digest and size; if the digest can't be
      // read, an empty MD5 is listed.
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
  // Declared after prefix_, so prefix_.root() already exists when this member is built.
  support::PackedInstaller installer_{prefix_.root(), VANTREL_INSTALLER_BIN, VANTREL_PACK_BIN};
};

}  // namespace e2e_test
