// Component installs with real 7z archives, the archive module released from this test
// binary's own resource, and real setup processes that record how they were started.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <tuple>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/launch_arguments.h"
#include "impl/component_extraction.h"
#include "impl/component_install.h"
#include "impl/component_staging.h"
#include "impl/file_landing.h"
#include "impl/setup_command.h"
#include "platform/process.h"
#include "task/error_codes.h"
#include "testbed/fixtures/component_archives.h"
#include "tests/pipeline/pipeline_support.h"
#include "tests/support/raw_7z.h"

namespace pipeline_test {
namespace {

// Windows-style path of the archive module. Host turns it into a path under the test machine's
// root. SetUp releases the module here, and Build passes the released file to
// testbed::BuildArchive, so every archive in this file depends on that release succeeding.
constexpr const char* kUnzipTool = "C:\\Users\\tester\\AppData\\Local\\Temp\\install-resources\\7za.dll";

// Builds the exact line a recording setup appends: the component name followed by each argument
// and its value, joined by '|'. For example, SetupLine("store", 0) gives
// "store|--install|1|--no-create-desktop-link|1|--no-create-service||--no-create-start-menu-link|1\n".
// With 1, the "--no-create-service" pair and its empty value are left out, matching the two maps
// checked in SetupCommand.ExactCommandLines.
std::string SetupLine(const std::string& name, int auto_start_market) {
  std::string line = name + "|--install|1|--no-create-desktop-link|1|";
  if (auto_start_market == 0) line += "--no-create-service||";
  return line + "--no-create-start-menu-link|1\n";
}

// A 7z archive holding a setup and one entry with the given name, written straight with
// libarchive (the project's own writer refuses such names).
void WriteArchiveWithEntry(const std::filesystem::path& path, const std::string& entry_name) {
  // Both entries get this script with mode 0755, so they are runnable and the only thing wrong
  // with the archive is the second entry's name.
  const std::string body = "#!/bin/sh\nexit 0\n";
  const auto error = support::WriteRaw7z(path, {{.name = "Setup.exe", .perm = 0755, .data = body},
                                                {.name = entry_name, .perm = 0755, .data = body}});
  // An ASSERT inside a void helper returns only from the helper, so the calling test goes on even
  // when writing the archive failed.
  ASSERT_FALSE(error) << *error;
}

// Each test gets a fresh Machine, an installer bound to that machine's config, and a record file
// that the setups append to. Because of that, the record file's content shows which setups ran and
// in what order.
class ComponentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record file sits in the machine root, and its path goes to the setups through
    // VANTREL_SETUP_RECORD (SetupWaitingForNext appends to "$VANTREL_SETUP_RECORD"). The setenv
    // overwrites any value left over.
    record_ = machine_.root() / "setup-record.txt";
    ::setenv("VANTREL_SETUP_RECORD", record_.c_str(), 1);
    // The download folder must exist before Build writes archives into it.
    std::filesystem::create_directories(Host(kDownloadDirectory));
    // The module has to be released before any Build, because Build reads it from
    // Host(kUnzipTool).
    ASSERT_TRUE(installer_.ReleaseUnzipTool(kUnzipTool));
  }
  // Removing the variable keeps one test's record path from reaching setups started by later tests
  // in the same process.
  void TearDown() override { ::unsetenv("VANTREL_SETUP_RECORD"); }

  // Sets only the name and type; every other Component field keeps its default.
  Component Make(const std::string& name, ComponentType type) {
    Component component;
    component.name = name;
    component.type = type;
    return component;
  }
  // Archive path "<download directory>\<name>.7z", so "engine" maps to "...\engine.7z".
  // InstallComps is run against archives placed at exactly this path.
  std::filesystem::path ArchiveOf(const Component& component) {
    return Host(std::string(kDownloadDirectory) + "\\" + component.name + ".7z");
  }
  void Build(const Component& component, const std::vector<testbed::ArchiveFile>& files) {
    const auto error = testbed::BuildArchive(Host(kUnzipTool), ArchiveOf(component), files);
    ASSERT_FALSE(error) << *error;
  }
  // exit_code becomes the exit status of the component's generated setup. A non-zero value here
  // shows up later as sub_codes[0], as with 67 in the fault cases.
  void BuildStandard(const Component& component, int exit_code = 0) {
    Build(component, testbed::ComponentFiles(static_cast<int>(component.type), exit_code));
  }
  std::filesystem::path FolderOf(const Component& component) {
    return Host(impl::ExtractionFolder(kDataDirectory, component));
  }
  // Reads machine_.Events() afresh on each call and counts the events whose code matches exactly.
  int EventCount(const std::string& code) {
    int count = 0;
    for (const auto& event : machine_.Events()) count += event.code == code ? 1 : 0;
    return count;
  }

  // machine_ is declared before installer_, so it is built first and installer_ is constructed
  // with an already existing config. Reordering these members would pass it an unconstructed one.
  Machine machine_;
  impl::ComponentInstall installer_{machine_.config};
  std::filesystem::path record_;
};

// The released file must be byte for byte the module named by VANTREL_TEST_ARCHIVE_MODULE, and no
// "<path>.part" file may be left beside it.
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
  // A failed release records the task error, a non-zero native code in sub_codes[0], the failing
  // path as failing_item, and a log line carrying that native code.
  EXPECT_NE(machine_.config.sub_codes[0], 0);
  EXPECT_EQ(machine_.config.Detail().failing_item, blocked);
  EXPECT_NE(machine_.Log().find("ReleaseRC false, file path: " + blocked + ", native code: "), std::string::npos);
}

// The parameter is the auto_start_market value: 0 adds "--no-create-service" to each setup line,
// while 1 leaves it out.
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

  // The host is given the component list and records each start notice as a pair of index and
  // type.
  RecordingInstallHost host(components);
  ASSERT_TRUE(installer_.InstallComps(host));

  // One line per component, in list order, proves that each setup ran exactly once and that the
  // setups ran one after another in the given order.
  EXPECT_EQ(ReadFile(record_), SetupLine("store", auto_start_market) + SetupLine("engine", auto_start_market) +
                                  SetupLine("android", auto_start_market));
  for (const auto& component : components) EXPECT_TRUE(std::filesystem::is_regular_file(FolderOf(component) / "Setup.exe"));
  // Only the store component is checked for resources/icon/apk.ico. The store-without-icon case
  // shows that install fails when that file is missing.
  EXPECT_TRUE(std::filesystem::exists(FolderOf(components[0]) / "resources" / "icon" / "apk.ico"));
  EXPECT_FALSE(std::filesystem::exists(FolderOf(components[1]) / "stale.txt"));
  const std::vector<std::pair<std::size_t, ComponentType>> notices{
      {0, ComponentType::kStore}, {1, ComponentType::kEngine}, {2, ComponentType::kAndroid}};
  EXPECT_EQ(host.notices, notices);
  // One engine in the list gives exactly one engine_installed event and no failure event.
  EXPECT_EQ(EventCount("engine_installed"), 1);
  EXPECT_EQ(EventCount("engine_install_failed"), 0);
  // After a full success, the detail's current component is empty again and error_code stays 0.
  EXPECT_TRUE(machine_.config.Detail().current_component.empty());
  EXPECT_EQ(machine_.config.error_code, 0);
  // With install_ui left at its default, every archive stays on disk after install.
  EXPECT_TRUE(std::filesystem::exists(ArchiveOf(components[1]))) << "archives stay with the full window";

  const std::string log = machine_.Log();
  // InOrder checks that these substrings occur in the log in this order; other lines may come
  // between them.
  EXPECT_TRUE(InOrder(log, {"start install store", "extract file success", "execute setup success",
                            "install success store", "start install engine", "install success engine",
                            "start install android", "install success android"}))
      << log;
}

INSTANTIATE_TEST_SUITE_P(AutoStartMarket, EveryComponent, ::testing::Values(0, 1));

TEST_F(ComponentInstallTest, CompactWindowDeletesTheEngineArchiveOnly) {
  // install_ui 1 is the compact window. Here the engine archive is removed after install, while
  // the android archive stays.
  machine_.config.install_ui = 1;
  const std::vector<Component> components{Make("engine", ComponentType::kEngine),
                                          Make("android", ComponentType::kAndroid)};
  for (const auto& component : components) BuildStandard(component);
  RecordingInstallHost host(components);
  ASSERT_TRUE(installer_.InstallComps(host));
  EXPECT_FALSE(std::filesystem::exists(ArchiveOf(components[0])));
  EXPECT_TRUE(std::filesystem::exists(ArchiveOf(components[1])));
}

// Each fault picks, in the switch below, how the archive of the "broken" component is written.
enum class Fault {
  kCorruptArchive,
  kEscapingEntry,
  kAbsoluteEntry,
  kStoreWithoutIcon,
  kSetupFails,
  kSetupNotRunnable,
  kSetupNotExecutable,
};

// One row of expectations per fault. error_code 0 means extraction faults leave the task error
// unset. extract_failures is how many "extract file fail" lines the log must hold.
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
  // The broken component comes first and a standard android component follows it, so the test can
  // show that the stage stops before "after" is started.
  const Component broken = Make("broken", c.type);
  const Component after = Make("after", ComponentType::kAndroid);
  BuildStandard(after);
  switch (c.fault) {
    case Fault::kCorruptArchive: {
      BuildStandard(broken);
      std::string bytes = ReadFile(ArchiveOf(broken));
      // Cutting the archive to half its size, for example from 1000 bytes to 500, leaves a
      // truncated 7z that extraction must reject.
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
      // The standard store files without the icon still extract, but the file landing check fails
      // with kErrorFileLanding and the log names apk.ico.
      auto files = testbed::ComponentFiles(1, 0);
      std::erase_if(files, [](const testbed::ArchiveFile& f) { return f.name == "resources/icon/apk.ico"; });
      Build(broken, files);
      break;
    }
    case Fault::kSetupFails:
      // The setup exits with 67, which must come back as sub_codes[0] and as the log line "execute
      // setup fail, code: 67".
      BuildStandard(broken, 67);
      break;
    case Fault::kSetupNotRunnable:
      // Setup.exe holds bytes that are not a program, so starting it fails and no exit status is
      // ever produced.
      Build(broken, {{"Setup.exe", std::string("\x01\x02 not a program\n")}});
      break;
    case Fault::kSetupNotExecutable:
      // Mode 0644 leaves the setup script without an execute bit.
      Build(broken, {{"Setup.exe", testbed::FakeSetupScript(0), 0644}});
      break;
  }

  RecordingInstallHost host({broken, after});
  // EXPECT rather than ASSERT, so the checks on codes, notices and logs still run when the result
  // is wrong.
  EXPECT_FALSE(installer_.InstallComps(host));

  EXPECT_EQ(machine_.config.error_code, c.error_code);
  if (c.sub_code) {
    EXPECT_EQ(machine_.config.sub_codes[0], *c.sub_code);
  }
  // Only the broken component's notice exists, and the record has no line for "after": the stage
  // stopped at the first failure.
  EXPECT_EQ(host.notices.size(), 1U) << "the next component is not started";
  EXPECT_EQ(ReadFile(record_).find("after|"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Host(std::string(kDataDirectory) + "\\escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "absolute.txt"));
  // current_component keeps the failing component's name for the error report.
  EXPECT_EQ(machine_.config.Detail().current_component, "broken");

  const auto events = machine_.Events();
  int failures = 0;
  // Each event is a code with a parameter map. Only "engine_install_failed" events are counted,
  // and each one must carry the case's msg.
  for (const auto& [code, params] : events) {
    if (code != "engine_install_failed") continue;
    ++failures;
    // An engine failure event in a case that expects none ends the test here.
    ASSERT_NE(c.engine_message, nullptr);
    EXPECT_EQ(params.at("msg"), c.engine_message);
  }
  // Exactly one failure event when a message is expected, otherwise none.
  EXPECT_EQ(failures, c.engine_message ? 1 : 0);

  const std::string log = machine_.Log();
  EXPECT_EQ(Count(log, "extract file fail, error code: "), c.extract_failures) << log;
  EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  EXPECT_EQ(log.find("install success broken"), std::string::npos);
}

// A case is built from a description, a fault, a component type, the expected task error, an
// optional sub code, a log substring, the count of extract failure lines, and the expected engine
// message or null. The three extraction faults each log three fail lines, and only engine
// components produce an engine_install_failed event.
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

// Threads of this process.
std::size_t ThreadCount() {
  std::size_t count = 0;
  // Each entry of /proc/self/task is one thread of this process, so comparing counts before and
  // after InstallComps shows whether a worker thread is still alive.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A setup that records its start only once the next component's setup has been extracted
// into staging (or gives up after a while and records that), then exits with `exit_code`.
std::string SetupWaitingForNext(const std::string& next, int exit_code) {
  // The script looks for ../../Component.staging/<next>/Setup.exe, relative to its own folder. It
  // polls up to 600 times at 0.05 s, about 30 s in all. It then appends "<own folder
  // name>|next-extracted" or "|next-missing" to the record, a line in a different form from
  // SetupLine.
  return "#!/bin/sh\n"
         "next=\"$(dirname \"$0\")/../../Component.staging/" + next + "/Setup.exe\"\n"
         "i=0\n"
         "while [ ! -e \"$next\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
         "name=$(basename \"$(dirname \"$0\")\")\n"
         "if [ -e \"$next\" ]; then seen=next-extracted; else seen=next-missing; fi\n"
         "printf '%s|%s\\n' \"$name\" \"$seen\" >> \"$VANTREL_SETUP_RECORD\"\n"
         "exit " + std::to_string(exit_code) + "\n";
}

class ExtractionAheadTest : public ComponentInstallTest {
 protected:
  void SetUp() override {
    // On machines where ExtractionAheadUseful() is false, every test of this fixture is skipped
    // before the base SetUp runs.
    if (!impl::ExtractionAheadUseful()) GTEST_SKIP() << "one core: no extraction runs ahead";
    ComponentInstallTest::SetUp();
  }
  // Halves the archive on disk, the same truncation that the corrupt-archive fault uses.
  void Corrupt(const Component& component) {
    std::string bytes = ReadFile(ArchiveOf(component));
    bytes.resize(bytes.size() / 2);
    std::ofstream(ArchiveOf(component), std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(ExtractionAheadTest, NextArchiveIsExtractedWhileTheSetupRunsAndEverythingElseKeepsItsOrder) {
  machine_.config.auto_start_market = 1;
  const std::vector<Component> components{Make("first", ComponentType::kStore),
                                          Make("second", ComponentType::kEngine),
                                          Make("third", ComponentType::kAndroid)};
  auto first_files = testbed::ComponentFiles(1, 0);
  // The first entry of the standard store files is replaced by the waiting script. Its setup
  // therefore blocks until the second component's setup has been staged.
  first_files[0].content = SetupWaitingForNext("second", 0);
  Build(components[0], first_files);
  BuildStandard(components[1]);
  BuildStandard(components[2]);
  // Old folders of the components extracted ahead go before their extraction.
  for (const std::size_t i : {1, 2}) {
    std::filesystem::create_directories(FolderOf(components[i]));
    std::ofstream(FolderOf(components[i]) / "stale.txt") << "old";
  }

  // Threads are counted before and after the install. An equal count shows that the extraction
  // worker has ended when InstallComps returns.
  const std::size_t threads = ThreadCount();
  RecordingInstallHost host(components);
  ASSERT_TRUE(installer_.InstallComps(host));
  EXPECT_EQ(ThreadCount(), threads);

  // "first|next-extracted" proves that the second archive was extracted into staging while the
  // first setup was still running. The remaining lines prove that the second and third setups
  // still ran in order.
  EXPECT_EQ(ReadFile(record_), "first|next-extracted\n" + SetupLine("second", 1) + SetupLine("third", 1));
  const std::vector<std::pair<std::size_t, ComponentType>> notices{
      {0, ComponentType::kStore}, {1, ComponentType::kEngine}, {2, ComponentType::kAndroid}};
  EXPECT_EQ(host.notices, notices);
  for (const auto& component : components) {
    EXPECT_TRUE(std::filesystem::is_regular_file(FolderOf(component) / "Setup.exe")) << component.name;
    EXPECT_FALSE(std::filesystem::exists(FolderOf(component) / "stale.txt")) << component.name;
  }
  EXPECT_EQ(EventCount("engine_installed"), 1);
  EXPECT_EQ(machine_.config.error_code, 0);

  const std::string log = machine_.Log();
  // Exactly three success lines: extracting ahead does not extract any archive a second time.
  EXPECT_EQ(Count(log, "extract file success"), 3) << log;
  EXPECT_TRUE(InOrder(log, {"start install first", "extract file success", "execute setup success",
                            "install success first", "start install second", "extract file success",
                            "execute setup success", "install success second", "start install third",
                            "extract file success", "execute setup success", "install success third"}))
      << log;
}

// first_setup_fails selects between two cases: the first setup exits with 67, or the second
// archive is corrupted. log_in_order is checked with InOrder, and the lines in setups are joined
// to form the expected record.
struct AheadFailureCase {
  const char* what;
  bool first_setup_fails;  // else the second archive is corrupt
  int error_code;
  int sub_code;
  int extract_failures;
  std::vector<std::string> log_in_order;
  std::vector<std::string> setups;  // lines of the setup record
};

class ExtractionAheadFailure : public ExtractionAheadTest,
                               public ::testing::WithParamInterface<AheadFailureCase> {};

TEST_P(ExtractionAheadFailure, ReportsTheFirstFailingComponentAndLeavesNoThread) {
  const AheadFailureCase& c = GetParam();
  machine_.config.auto_start_market = 1;
  const std::vector<Component> components{Make("first", ComponentType::kAndroid),
                                          Make("second", ComponentType::kEngine),
                                          Make("third", ComponentType::kAndroid)};
  BuildStandard(components[0], c.first_setup_fails ? 67 : 0);
  BuildStandard(components[1]);
  BuildStandard(components[2]);
  // The second archive is corrupted only when the first setup succeeds, so each case has exactly
  // one fault.
  if (!c.first_setup_fails) Corrupt(components[1]);

  const std::size_t threads = ThreadCount();
  RecordingInstallHost host(components);
  EXPECT_FALSE(installer_.InstallComps(host));
  EXPECT_EQ(ThreadCount(), threads) << "an extraction running ahead is waited for";

  EXPECT_EQ(machine_.config.error_code, c.error_code);
  EXPECT_EQ(machine_.config.sub_codes[0], c.sub_code);
  std::string setups;
  for (const auto& line : c.setups) setups += line;
  EXPECT_EQ(ReadFile(record_), setups);
  // One notice when the first setup fails. Two when the second fails to extract, because the
  // second is started before its extraction failure is reported.
  EXPECT_EQ(host.notices.size(), c.first_setup_fails ? 1U : 2U);
  EXPECT_EQ(machine_.config.Detail().current_component, c.first_setup_fails ? "first" : "second");
  EXPECT_EQ(EventCount("engine_install_failed"), c.first_setup_fails ? 0 : 1);

  const std::string log = machine_.Log();
  EXPECT_EQ(Count(log, "extract file fail, error code: "), c.extract_failures) << log;
  EXPECT_TRUE(InOrder(log, c.log_in_order)) << log;
  // The third component is never started in either case, even if its extraction had run ahead.
  EXPECT_EQ(log.find("start install third"), std::string::npos) << log;
  if (c.first_setup_fails) {
    EXPECT_EQ(log.find("start install second"), std::string::npos) << log;
  }
}

// Case 0: the corrupt second archive leaves error_code and sub code at 0, gives three fail lines,
// and only the first setup's record line. Case 1: the first setup's exit 67 gives kErrorSetup with
// sub code 67 and no extract failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionAheadFailure,
    ::testing::Values(
        AheadFailureCase{"corrupt second archive", false, 0, 0, 3,
                         {"start install first", "install success first", "start install second",
                          "extract file fail, error code: ", "extract file fail, error code: ",
                          "extract file fail, error code: "},
                         {SetupLine("first", 1)}},
        AheadFailureCase{"first setup fails", true, task::kErrorSetup, 67, 0,
                         {"start install first", "extract file success", "execute setup fail, code: 67\n"},
                         {SetupLine("first", 1)}}),
    [](const ::testing::TestParamInfo<AheadFailureCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(ExtractionAheadTest, FailureWaitsForTheExtractionStillRunningAhead) {
  machine_.config.auto_start_market = 1;
  const std::vector<Component> components{Make("first", ComponentType::kAndroid),
                                          Make("second", ComponentType::kEngine)};
  BuildStandard(components[0], 67);
  // The second archive is a pipe: its extraction blocks on every open until a writer
  // comes, and the writer only comes once the first setup has run.
  ASSERT_EQ(::mkfifo(ArchiveOf(components[1]).c_str(), 0600), 0);
  // The second archive is a FIFO. The writer thread waits up to 600 × 50 ms for the record to be
  // non-empty, which means the first setup has run. It then keeps opening and closing the write
  // end, so each blocked read-side open returns and then reads end of file, until stop is set.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 600 && ReadFile(record_).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (!stop) {
      const int fd = ::open(ArchiveOf(components[1]).c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });

  const std::size_t threads = ThreadCount();
  RecordingInstallHost host(components);
  EXPECT_FALSE(installer_.InstallComps(host));
  // No extra thread may survive InstallComps, even though the second archive was being read when
  // the first setup failed.
  EXPECT_EQ(ThreadCount(), threads) << "returned while the second archive was still being read";
  // Nobody reads the pipe any more, nor waits to.
  const int probe = ::open(ArchiveOf(components[1]).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // A non-blocking write open of a FIFO fails with ENXIO when no process has the read end open, so
  // this proves nothing is still reading or opening the pipe.
  const int probe_error = errno;
  if (probe >= 0) ::close(probe);
  EXPECT_EQ(probe, -1);
  EXPECT_EQ(probe_error, ENXIO);

  // After stop is set, opening the read end without blocking lets the writer's pending blocking
  // open return, so the loop sees stop and the join can finish.
  stop = true;
  const int release = ::open(ArchiveOf(components[1]).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (release >= 0) ::close(release);

  EXPECT_EQ(machine_.config.error_code, task::kErrorSetup);
  EXPECT_EQ(machine_.config.sub_codes[0], 67);
  EXPECT_EQ(host.notices.size(), 1U);
  const std::string log = machine_.Log();
  // The second component was never started, so any failures of its extraction ahead are not logged
  // as extract failures.
  EXPECT_EQ(Count(log, "extract file fail, error code: "), 0) << "the second's failures are never its to report\n"
                                                             << log;
  EXPECT_EQ(log.find("start install second"), std::string::npos) << log;
}

// Each argument is followed by its value in double quotes and a space, and an empty value shows as
// "". Passing 1 leaves out "--no-create-service".
TEST(SetupCommand, ExactCommandLines) {
  EXPECT_EQ(base::BuildLaunchArguments(impl::SetupArgumentMap(0)),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" --no-create-start-menu-link \"1\" ");
  EXPECT_EQ(base::BuildLaunchArguments(impl::SetupArgumentMap(1)),
            "--install \"1\" --no-create-desktop-link \"1\" --no-create-start-menu-link \"1\" ");
}

// WaitForFileLanded stops at the first missing file: b.txt is named, and c.txt never appears in
// the log.
TEST(FileLanding, NamesTheFirstMissingFile) {
  Machine machine;
  std::filesystem::create_directories(Host("C:\\land"));
  std::ofstream(Host("C:\\land\\a.txt")) << "a";
  // A list whose only file exists passes and leaves error_code at 0.
  EXPECT_TRUE(impl::WaitForFileLanded(machine.config, {"C:\\land\\a.txt"}));
  EXPECT_EQ(machine.config.error_code, 0);
  EXPECT_FALSE(impl::WaitForFileLanded(machine.config, {"C:\\land\\a.txt", "C:\\land\\b.txt", "C:\\land\\c.txt"}));
  EXPECT_EQ(machine.config.error_code, task::kErrorFileLanding);
  const std::string log = machine.Log();
  EXPECT_NE(log.find("]: file not found, b.txt\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("c.txt"), std::string::npos);
}


namespace staged {

namespace fs = std::filesystem;

// Every path below a folder with its content ("<dir>" for folders).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder. Values are the file contents, or "<dir>" for folders. A
  // missing folder gives an empty map. Comparing two snapshots therefore catches any file that was
  // added, removed or changed.
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return files;
}

enum class Change { kNone, kCorruptArchive, kSetupFails };

// changed is the index into components_ that the change applies to. replaced is a count, so with
// replaced 2 the folders at indexes 0 and 1 end up new and index 2 stays as it was.
struct UpdateCase {
  const char* label;
  std::size_t changed;  // the component the change applies to
  Change change;
  bool installs;
  std::size_t replaced;  // components whose folder ends new; the others stay as they were
  std::vector<std::string> log_order;
};

// Three components installed before, each folder with files of its own; new archives for
// all three. Each case changes one, and every folder not yet swapped in must stay whole.
class UpdateOverInstalled : public ComponentInstallTest {
 protected:
  void SetUp() override {
    // Every component gets an installed folder holding old.txt and sub/data.bin (4096 'o' bytes)
    // plus a freshly built archive. The folder is snapshotted into before_, in the same order as
    // components_.
    ComponentInstallTest::SetUp();
    for (const auto& component : components_) {
      ASSERT_TRUE(support::WriteFile(FolderOf(component) / "old.txt", "old " + component.name));
      ASSERT_TRUE(support::WriteFile(FolderOf(component) / "sub" / "data.bin", std::string(4096, 'o')));
      BuildStandard(component);
      before_.push_back(Snapshot(FolderOf(component)));
    }
  }

  // The same three components, in this order, are used by every test of this fixture and by
  // before_.
  const std::vector<Component> components_{Make("store", ComponentType::kStore), Make("engine", ComponentType::kEngine),
                                           Make("android", ComponentType::kAndroid)};
  // Hands every archive to the staging as the download stage does, and waits until the
  // worker has staged them all, with every installed folder untouched meanwhile.
  void StageAllWhileDownloading() {
    // A single 60-second deadline covers all three components, and the loop polls every 20 ms for
    // each staged Setup.exe. The installed folders are compared once staging has finished.
    for (const auto& component : components_) installer_.ArchiveReady(component);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& component : components_) {
      const fs::path staged = Host(impl::StagingFolder(kDataDirectory, component)) / "Setup.exe";
      while (!fs::exists(staged) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::size_t i = 0; i < components_.size(); ++i)
      EXPECT_EQ(Snapshot(FolderOf(components_[i])), before_[i]) << components_[i].name << " changed while staging";
  }

  std::vector<std::map<std::string, std::string>> before_;
};

// Each case runs with the archives extracted at the install stage, and staged while
// downloading; the outcome and the order of the log are the same.
class UpdateCases : public UpdateOverInstalled, public ::testing::WithParamInterface<std::tuple<UpdateCase, bool>> {};

TEST_P(UpdateCases, FoldersNotSwappedInStayAsTheyWere) {
  // GetParam() yields the case and whether to stage while downloading, from ::testing::Combine.
  const auto& [c, staged_while_downloading] = GetParam();
  const Component& changed = components_[c.changed];
  if (c.change == Change::kCorruptArchive) {
    std::string bytes = ReadFile(ArchiveOf(changed));
    bytes.resize(bytes.size() / 2);
    // The archive built in SetUp is cut to half its size and written back in place.
    ASSERT_TRUE(support::WriteFile(ArchiveOf(changed), bytes));
  } else if (c.change == Change::kSetupFails) {
    // Rebuilding the archive replaces the one from SetUp with a setup that exits with 67.
    BuildStandard(changed, 67);
  }

  if (staged_while_downloading) StageAllWhileDownloading();
  RecordingInstallHost host(components_);
  EXPECT_EQ(installer_.InstallComps(host), c.installs);

  for (std::size_t i = 0; i < components_.size(); ++i) {
    const auto now = Snapshot(FolderOf(components_[i]));
    // Components before index replaced must hold new content without old.txt. Every later one must
    // match its snapshot exactly. For example, with "corrupt second archive" (replaced 1), store
    // is new while engine and android are unchanged.
    if (i < c.replaced) {
      EXPECT_FALSE(now.contains("old.txt")) << components_[i].name;
      EXPECT_TRUE(now.contains("Setup.exe")) << components_[i].name;
    } else {
      EXPECT_EQ(now, before_[i]) << components_[i].name << " changed";
    }
  }
  // The staging root is gone after every case, whether the install succeeded or failed.
  EXPECT_FALSE(fs::exists(Host(impl::StagingRoot(kDataDirectory)))) << "staging left behind";
  const std::string log = machine_.Log();
  EXPECT_TRUE(InOrder(log, c.log_order)) << log;
}

// Each case runs twice, with staging at install and while downloading. "second setup fails" has
// replaced 2: the engine folder is already swapped in when its setup exits with 67, so it counts
// as new even though install fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCases,
    ::testing::Combine(::testing::Values(
        UpdateCase{"all new", 0, Change::kNone, true, 3,
                   {"start install store", "extract file success", "execute setup success", "install success store",
                    "start install engine", "extract file success", "install success engine",
                    "start install android", "extract file success", "install success android"}},
        UpdateCase{"corrupt third archive", 2, Change::kCorruptArchive, false, 2,
                   {"install success store", "install success engine", "start install android",
                    "extract file fail, error code: "}},
        UpdateCase{"corrupt second archive", 1, Change::kCorruptArchive, false, 1,
                   {"install success store", "start install engine", "extract file fail, error code: "}},
        UpdateCase{"second setup fails", 1, Change::kSetupFails, false, 2,
                   {"install success store", "start install engine", "extract file success",
                    "execute setup fail, code: 67"}}),
                       ::testing::Bool()),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(UpdateOverInstalled, WhatWasStagedWhileDownloadingIsSwappedInWithoutExtractingAgain) {
  StageAllWhileDownloading();
  // The archives are removed before install, so success shows that the staged content is swapped
  // in without reading them again.
  for (const auto& component : components_) fs::remove(ArchiveOf(component));
  RecordingInstallHost host(components_);
  ASSERT_TRUE(installer_.InstallComps(host)) << machine_.Log();
  EXPECT_EQ(ReadFile(record_), SetupLine("store", 1) + SetupLine("engine", 1) + SetupLine("android", 1));
  for (const auto& component : components_) EXPECT_FALSE(fs::exists(FolderOf(component) / "old.txt"));
}

TEST_F(UpdateOverInstalled, AKillDuringStagingLeavesEachFolderOldOrNewAndTheNextRunInstalls) {
  // An engine large enough that the kill lands while it is staged.
  std::string big(24 << 20, '\0');
  // About 24 MiB (24 << 20 bytes), filled from a multiply-and-shift of the index so the payload is
  // not uniform and takes time to stage.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto files = testbed::ComponentFiles(static_cast<int>(ComponentType::kEngine), 0);
  files.push_back({"payload.bin", big});
  Build(components_[1], files);

  // The child marks the archives ready and installs, then calls _exit(0) so it skips the exit
  // handlers and gtest teardown it inherited from the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const auto& component : components_) installer_.ArchiveReady(component);
    RecordingInstallHost host(components_);
    installer_.InstallComps(host);
    _exit(0);
  }
  // The parent polls every 1 ms, for up to 60 s, until the engine's staging folder appears, then
  // kills the child with SIGKILL.
  const fs::path staged = Host(impl::StagingFolder(kDataDirectory, components_[1]));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(staged) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  // The killed child is reaped before its folders are inspected.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  for (std::size_t i = 0; i < components_.size(); ++i) {
    const auto now = Snapshot(FolderOf(components_[i]));
    // A folder that differs from its snapshot must be fully new: no old.txt and a Setup.exe
    // present.
    if (now != before_[i]) {
      EXPECT_FALSE(now.contains("old.txt")) << components_[i].name << " is neither old nor new";
      EXPECT_TRUE(now.contains("Setup.exe")) << components_[i].name << " is neither old nor new";
    }
  }

  // A normal run after the kill must install everything, including the complete payload, and clear
  // the staging root.
  RecordingInstallHost host(components_);
  ASSERT_TRUE(installer_.InstallComps(host)) << machine_.Log();
  EXPECT_EQ(ReadFile(FolderOf(components_[1]) / "payload.bin"), big);
  for (const auto& component : components_) EXPECT_FALSE(fs::exists(FolderOf(component) / "old.txt"));
  EXPECT_FALSE(fs::exists(Host(impl::StagingRoot(kDataDirectory))));
}

TEST_F(UpdateOverInstalled, FailedDownloadsRemoveWhatWasStagedAndChangeNoFolder) {
  StageAllWhileDownloading();
  // DownloadsFailed removes all staged content and leaves every installed folder as it was.
  installer_.DownloadsFailed();
  for (std::size_t i = 0; i < components_.size(); ++i) EXPECT_EQ(Snapshot(FolderOf(components_[i])), before_[i]);
  EXPECT_FALSE(fs::exists(Host(impl::StagingRoot(kDataDirectory))));
}

TEST_F(UpdateOverInstalled, WithoutRoomToStageTheOldFolderGoesFirstAndTheUpdateStillInstalls) {
  // The machine now reports drive C with 1 free byte, so StagingFits is false for the engine.
  // Install then removes the old folder first and extracts in its place.
  machine_.prefix_.WriteMachine(R"({"drives": [{"letter": "C", "free_bytes": 1}]})");
  ASSERT_FALSE(impl::StagingFits(impl::ExtractionFolder(kDataDirectory, components_[1]),
                                 std::string(kDownloadDirectory) + "\\" + components_[1].name + ".7z"));
  RecordingInstallHost host(components_);
  ASSERT_TRUE(installer_.InstallComps(host)) << machine_.Log();
  for (const auto& component : components_) {
    EXPECT_FALSE(fs::exists(FolderOf(component) / "old.txt")) << component.name;
    EXPECT_TRUE(fs::is_regular_file(FolderOf(component) / "Setup.exe")) << component.name;
  }
}

TEST_F(UpdateOverInstalled, LeftoversOfAKilledRunAreClearedAndTheNextRunInstalls) {
  // What a run killed mid-swap leaves: a half-made staged folder, and an old one swapped out.
  ASSERT_TRUE(support::WriteFile(Host(impl::StagingFolder(kDataDirectory, components_[0])) / "half.bin", "half"));
  ASSERT_TRUE(support::WriteFile(Host(impl::StagingFolder(kDataDirectory, components_[2])) / "Setup.exe", "junk"));
  RecordingInstallHost host(components_);
  ASSERT_TRUE(installer_.InstallComps(host)) << machine_.Log();
  for (const auto& component : components_) {
    EXPECT_FALSE(fs::exists(FolderOf(component) / "half.bin")) << component.name;
    EXPECT_TRUE(fs::is_regular_file(FolderOf(component) / "Setup.exe")) << component.name;
  }
  EXPECT_FALSE(fs::exists(Host(impl::StagingRoot(kDataDirectory))));
}

}  // namespace staged

}  // namespace
}  // namespace pipeline_test
