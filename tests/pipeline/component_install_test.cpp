// Component installs with real 7z archives, the archive module released from this test
// binary's own resource, and real setup processes that record how they were started.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/launch_arguments.h"
#include "impl/component_install.h"
#include "impl/file_landing.h"
#include "impl/setup_command.h"
#include "platform/process.h"
#include "task/error_codes.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/pipeline/pipeline_support.h"
#include "tests/support/raw_7z.h"

namespace pipeline_test {
namespace {

constexpr const char* kUnzipTool = "C:\\Users\\tester\\AppData\\Local\\Temp\\install-resources\\7za.dll";

std::string SetupLine(const std::string& name, int auto_start_market) {
  std::string line = name + "|--install|1|--no-create-desktop-link|1|";
  if (auto_start_market == 0) line += "--no-create-service||";
  return line + "--no-create-start-menu-link|1\n";
}

// A 7z archive holding a setup and one entry with the given name, written straight with
// libarchive (the project's own writer refuses such names).
void WriteArchiveWithEntry(const std::filesystem::path& path, const std::string& entry_name) {
  const std::string body = "#!/bin/sh\nexit 0\n";
  const auto error = support::WriteRaw7z(path, {{.name = "Setup.exe", .perm = 0755, .data = body},
                                                {.name = entry_name, .perm = 0755, .data = body}});
  ASSERT_FALSE(error) << *error;
}

class ComponentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = machine_.root() / "setup-record.txt";
    ::setenv("VANTREL_SETUP_RECORD", record_.c_str(), 1);
    std::filesystem::create_directories(Host(kDownloadDirectory));
    ASSERT_TRUE(installer_.ReleaseUnzipTool(kUnzipTool));
  }
  void TearDown() override { ::unsetenv("VANTREL_SETUP_RECORD"); }

  Component Make(const std::string& name, ComponentType type) {
    Component component;
    component.name = name;
    component.type = type;
    return component;
  }
  std::filesystem::path ArchiveOf(const Component& component) {
    return Host(std::string(kDownloadDirectory) + "\\" + component.name + ".7z");
  }
  void Build(const Component& component, const std::vector<testbed::ArchiveFile>& files) {
    const auto error = testbed::BuildArchive(Host(kUnzipTool), ArchiveOf(component), files);
    ASSERT_FALSE(error) << *error;
  }
  void BuildStandard(const Component& component, int exit_code = 0) {
    Build(component, testbed::ComponentFiles(static_cast<int>(component.type), exit_code));
  }
  std::filesystem::path FolderOf(const Component& component) {
    return Host(impl::ExtractionFolder(kDataDirectory, component));
  }
  int EventCount(const std::string& code) {
    int count = 0;
    for (const auto& event : machine_.Events()) count += event.code == code ? 1 : 0;
    return count;
  }

  Machine machine_;
  impl::ComponentInstall installer_{machine_.config};
  std::filesystem::path record_;
};

TEST_F(ComponentInstallTest, ReleasedLibraryIsTheEmbeddedModule) {
  EXPECT_EQ(ReadFile(Host(kUnzipTool)), ReadFile(VANTREL_TEST_ARCHIVE_MODULE));
  EXPECT_FALSE(std::filesystem::exists(Host(std::string(kUnzipTool) + ".part")));
}

TEST_F(ComponentInstallTest, ReleaseFailureIsRecorded) {
  // A file where the folder of the library should be.
  const std::string blocked = "C:\\blocked\\install-resources\\7za.dll";
  std::filesystem::create_directories(Host("C:\\blocked"));
  std::ofstream(Host("C:\\blocked\\install-resources")) << "x";
  EXPECT_FALSE(installer_.ReleaseUnzipTool(blocked));
  EXPECT_EQ(machine_.config.error_code, task::kErrorUnzipTool);
  EXPECT_NE(machine_.config.sub_codes[0], 0);
  EXPECT_EQ(machine_.config.Detail().failing_item, blocked);
  EXPECT_NE(machine_.Log().find("ReleaseRC false, file path: " + blocked + ", native code: "), std::string::npos);
}

class EveryComponent : public ComponentInstallTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryComponent, ExtractsAndRunsEachSetupOnceInOrder) {
  const int auto_start_market = GetParam();
  machine_.config.auto_start_market = auto_start_market;
  const std::vector<Component> components{Make("store", ComponentType::kStore),
                                          Make("engine", ComponentType::kEngine),
                                          Make("android", ComponentType::kAndroid)};
  for (const auto& component : components) BuildStandard(component);
  // A folder left over from an earlier run goes before extracting.
  std::filesystem::create_directories(FolderOf(components[1]));
  std::ofstream(FolderOf(components[1]) / "stale.txt") << "old";

  RecordingInstallHost host(components);
  ASSERT_TRUE(installer_.InstallComps(host));

  EXPECT_EQ(ReadFile(record_), SetupLine("store", auto_start_market) + SetupLine("engine", auto_start_market) +
                                  SetupLine("android", auto_start_market));
  for (const auto& component : components) EXPECT_TRUE(std::filesystem::is_regular_file(FolderOf(component) / "Setup.exe"));
  EXPECT_TRUE(std::filesystem::exists(FolderOf(components[0]) / "resources" / "icon" / "apk.ico"));
  EXPECT_FALSE(std::filesystem::exists(FolderOf(components[1]) / "stale.txt"));
  const std::vector<std::pair<std::size_t, ComponentType>> notices{
      {0, ComponentType::kStore}, {1, ComponentType::kEngine}, {2, ComponentType::kAndroid}};
  EXPECT_EQ(host.notices, notices);
  EXPECT_EQ(EventCount("engine_installed"), 1);
  EXPECT_EQ(EventCount("engine_install_failed"), 0);
  EXPECT_TRUE(machine_.config.Detail().current_component.empty());
  EXPECT_EQ(machine_.config.error_code, 0);
  EXPECT_TRUE(std::filesystem::exists(ArchiveOf(components[1]))) << "archives stay with the full window";

  const std::string log = machine_.Log();
  EXPECT_TRUE(InOrder(log, {"start install store", "extract file success", "execute setup success",
                            "install success store", "start install engine", "install success engine",
                            "start install android", "install success android"}))
      << log;
}

INSTANTIATE_TEST_SUITE_P(AutoStartMarket, EveryComponent, ::testing::Values(0, 1));

TEST_F(ComponentInstallTest, CompactWindowDeletesTheEngineArchiveOnly) {
  machine_.config.install_ui = 1;
  const std::vector<Component> components{Make("engine", ComponentType::kEngine),
                                          Make("android", ComponentType::kAndroid)};
  for (const auto& component : components) BuildStandard(component);
  RecordingInstallHost host(components);
  ASSERT_TRUE(installer_.InstallComps(host));
  EXPECT_FALSE(std::filesystem::exists(ArchiveOf(components[0])));
  EXPECT_TRUE(std::filesystem::exists(ArchiveOf(components[1])));
}

enum class Fault {
  kCorruptArchive,
  kEscapingEntry,
  kAbsoluteEntry,
  kStoreWithoutIcon,
  kSetupFails,
  kSetupNotRunnable,
  kSetupNotExecutable,
};

struct FaultCase {
  const char* what;
  Fault fault;
  ComponentType type;
  int error_code;
  std::optional<int> sub_code;  // checked when set
  std::string log_line;
  int extract_failures;
  const char* engine_message;  // "engine_install_failed" msg for an engine, else null
};

class InstallFaults : public ComponentInstallTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InstallFaults, StopTheStageWithTheirCode) {
  const FaultCase& c = GetParam();
  const Component broken = Make("broken", c.type);
  const Component after = Make("after", ComponentType::kAndroid);
  BuildStandard(after);
  switch (c.fault) {
    case Fault::kCorruptArchive: {
      BuildStandard(broken);
      std::string bytes = ReadFile(ArchiveOf(broken));
      bytes.resize(bytes.size() / 2);
      std::ofstream(ArchiveOf(broken), std::ios::binary | std::ios::trunc) << bytes;
      break;
    }
    case Fault::kEscapingEntry:
      WriteArchiveWithEntry(ArchiveOf(broken), "../../escaped.txt");
      break;
    case Fault::kAbsoluteEntry:
      WriteArchiveWithEntry(ArchiveOf(broken), (machine_.root() / "absolute.txt").string());
      break;
    case Fault::kStoreWithoutIcon: {
      auto files = testbed::ComponentFiles(1, 0);
      std::erase_if(files, [](const testbed::ArchiveFile& f) { return f.name == "resources/icon/apk.ico"; });
      Build(broken, files);
      break;
    }
    case Fault::kSetupFails:
      BuildStandard(broken, 67);
      break;
    case Fault::kSetupNotRunnable:
      Build(broken, {{"Setup.exe", std::string("\x01\x02 not a program\n")}});
      break;
    case Fault::kSetupNotExecutable:
      Build(broken, {{"Setup.exe", testbed::FakeSetupScript(0), 0644}});
      break;
  }

  RecordingInstallHost host({broken, after});
  EXPECT_FALSE(installer_.InstallComps(host));

  EXPECT_EQ(machine_.config.error_code, c.error_code);
  if (c.sub_code) {
    EXPECT_EQ(machine_.config.sub_codes[0], *c.sub_code);
  }
  EXPECT_EQ(host.notices.size(), 1U) << "the next component is not started";
  EXPECT_EQ(ReadFile(record_).find("after|"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Host(std::string(kDataDirectory) + "\\escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "absolute.txt"));
  EXPECT_EQ(machine_.config.Detail().current_component, "broken");

  const auto events = machine_.Events();
  int failures = 0;
  for (const auto& [code, params] : events) {
    if (code != "engine_install_failed") continue;
    ++failures;
    ASSERT_NE(c.engine_message, nullptr);
    EXPECT_EQ(params.at("msg"), c.engine_message);
  }
  EXPECT_EQ(failures, c.engine_message ? 1 : 0);

  const std::string log = machine_.Log();
  EXPECT_EQ(Count(log, "extract file fail, error code: "), c.extract_failures) << log;
  EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  EXPECT_EQ(log.find("install success broken"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFaults,
    ::testing::Values(
        FaultCase{"corrupt archive", Fault::kCorruptArchive, ComponentType::kEngine, 0, std::nullopt,
                  "extract file fail, error code: ", 3, "extract error"},
        FaultCase{"entry climbing out", Fault::kEscapingEntry, ComponentType::kEngine, 0, std::nullopt,
                  "extract file fail, error code: ", 3, "extract error"},
        FaultCase{"absolute entry", Fault::kAbsoluteEntry, ComponentType::kAndroid, 0, std::nullopt,
                  "extract file fail, error code: ", 3, nullptr},
        FaultCase{"store without icon", Fault::kStoreWithoutIcon, ComponentType::kStore, task::kErrorFileLanding,
                  std::nullopt, "]: file not found, apk.ico\n", 0, nullptr},
        FaultCase{"setup fails", Fault::kSetupFails, ComponentType::kEngine, task::kErrorSetup, 67,
                  "execute setup fail, code: 67\n", 0, "execute setup error"},
        FaultCase{"setup not runnable", Fault::kSetupNotRunnable, ComponentType::kAndroid, task::kErrorSetup,
                  platform::kErrorBadExeFormat, "execute setup fail, code: 193\n", 0, nullptr},
        FaultCase{"setup without execute bit", Fault::kSetupNotExecutable, ComponentType::kEngine, task::kErrorSetup,
                  platform::kErrorAccessDenied, "execute setup fail, code: 5\n", 0, "execute setup error"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return "case" + std::to_string(info.index); });

TEST(SetupCommand, ExactCommandLines) {
  EXPECT_EQ(base::BuildLaunchArguments(impl::SetupArgumentMap(0)),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" --no-create-start-menu-link \"1\" ");
  EXPECT_EQ(base::BuildLaunchArguments(impl::SetupArgumentMap(1)),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-start-menu-link \"1\" ");
}

TEST(SetupCommand, QuotingTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "\"\" "},
      {"1", "\"1\" "},
      {"C:\\a b\\", "\"C:\\\\a b\\\\\" "},
      {"say \"hi\"", "\"say \\\"hi\\\"\" "},
      {"\\\"", "\"\\\\\\\"\" "},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(base::QuoteArgument(value), quoted) << value;
}

TEST(FileLanding, NamesTheFirstMissingFile) {
  Machine machine;
  std::filesystem::create_directories(Host("C:\\land"));
  std::ofstream(Host("C:\\land\\a.txt")) << "a";
  EXPECT_TRUE(impl::WaitForFileLanded(machine.config, {"C:\\land\\a.txt"}));
  EXPECT_EQ(machine.config.error_code, 0);
  EXPECT_FALSE(impl::WaitForFileLanded(machine.config, {"C:\\land\\a.txt", "C:\\land\\b.txt", "C:\\land\\c.txt"}));
  EXPECT_EQ(machine.config.error_code, task::kErrorFileLanding);
  const std::string log = machine.Log();
  EXPECT_NE(log.find("]: file not found, b.txt\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("c.txt"), std::string::npos);
}

}  // namespace
}  // namespace pipeline_test
