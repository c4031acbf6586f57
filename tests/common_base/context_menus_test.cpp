// Context menus on Windows 11, 10 and 8.1 prefixes, with the recording fakes in place of
// the Windows 11 context-menu program and regsvr32.

#include "common/base/context_menus.h"

#include <sys/stat.h>

#include <vector>

#include <gmock/gmock.h>

#include "tests/common_base/registration_fixture.h"
#include "tests/support/fake_programs.h"
#include "tests/support/installed_product.h"

namespace registration_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Machine descriptions as JSON; for major 10, build 22631 lies above and 19045 below the 22000
// threshold that the version table below pins down.
constexpr const char* kWindows11 = R"({"windows": {"major": 10, "minor": 0, "build": 22631}})";
constexpr const char* kWindows10 = R"({"windows": {"major": 10, "minor": 0, "build": 19045}})";
constexpr const char* kWindows81 = R"({"windows": {"major": 6, "minor": 3, "build": 9600}})";

// Every test starts with the regsvr32 fake and the Windows 11 program fake installed and the
// classic extension file in place, so each case only adds the assistant extension or changes the
// machine.
class ContextMenusTest : public RegistrationTest {
 protected:
  void SetUp() override {
    RegistrationTest::SetUp();
    // ASSERT ends SetUp at the first fake that fails to install, so no test runs against a
    // half-built prefix.
    ASSERT_TRUE(fakes_.InstallRegsvr32());
    ASSERT_TRUE(fakes_.InstallAt(Win11Program()));
    PutFile(Classic());
  }
  static std::string Win11Program() { return support::Win11ContextMenuProgram(); }
  static std::string Classic() { return support::ClassicContextMenuExtension(); }
  static std::string Ai() { return support::AiContextMenuExtension(); }

  // Each recorded run is the program name and its arguments joined by '|', in launch order.
  std::vector<std::string> Runs() const { return fakes_.Lines(); }

  // The base class is built before this member, so the inherited prefix_ already has its root when
  // the fakes are created.
  support::FakePrograms fakes_{VANTREL_FAKE_PROGRAM, prefix_.root()};
};

// For 10.0, build 22000 is Windows 11 and 21999 is not. 6.4 already counts as 10 or later while
// 6.3 and 6.1 do not. Major 11 counts as 10 or later but not as Windows 11.
TEST(WindowsVersionTests, Windows11AndWindows10OrLater) {
  struct Case {
    std::uint32_t major, minor, build;
    bool eleven, ten;
  };
  const Case cases[] = {
      {10, 0, 22000, true, true},       {10, 0, 21999, false, true},     {10, 0, 0xF0005A28, true, true},
      {10, 0, 0xF0001000, false, true}, {6, 4, 9841, false, true},       {6, 3, 9600, false, false},
      {6, 1, 7601, false, false},       {11, 0, 30000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.build));
    const platform::WindowsVersion version{c.major, c.minor, c.build, ""};
    EXPECT_EQ(base::IsWindows11(version), c.eleven);
    EXPECT_EQ(base::IsWindows10OrLater(version), c.ten);
  }
}

// On 11 the program's /u, a regsvr32 /u for each extension and the program's /i run, and only the
// assistant is registered again by regsvr32. On 10 regsvr32 unregisters, then registers each
// extension, and the program never runs. On 8.1 only the assistant is handled, so without it
// nothing runs at all.
TEST_F(ContextMenusTest, CommandLinesPerWindowsVersion) {
  const std::string classic = Classic();
  const std::string ai = Ai();
  struct Case {
    const char* name;
    const char* machine;
    bool with_ai;
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"11", kWindows11, false,
       {"PCzonContextMenuApp.exe|/u", "regsvr32|/s|/u|" + classic, "PCzonContextMenuApp.exe|/i"}},
      {"11 with the assistant", kWindows11, true,
       {"PCzonContextMenuApp.exe|/u", "regsvr32|/s|/u|" + classic, "regsvr32|/s|/u|" + ai,
        "PCzonContextMenuApp.exe|/i", "regsvr32|/s|" + ai}},
      {"10", kWindows10, false, {"regsvr32|/s|/u|" + classic, "regsvr32|/s|" + classic}},
      {"10 with the assistant", kWindows10, true,
       {"regsvr32|/s|/u|" + classic, "regsvr32|/s|/u|" + ai, "regsvr32|/s|" + classic, "regsvr32|/s|" + ai}},
      {"8.1", kWindows81, false, {}},
      {"8.1 with the assistant", kWindows81, true, {"regsvr32|/s|/u|" + ai, "regsvr32|/s|" + ai}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefix_.WriteMachine(c.machine);
    // remove returns false instead of failing when the file is absent, which happens in the first
    // row and after rows without the assistant.
    std::filesystem::remove(Host(ai));
    if (c.with_ai) PutFile(ai);
    // Clearing the runs and rewriting the machine each time keeps the rows independent although
    // they share one fixture.
    fakes_.ClearRuns();
    EXPECT_TRUE(base::RegisterContextMenus());
    EXPECT_THAT(Runs(), ElementsAreArray(c.runs));
  }
}

// Unregistering alone on 11 with the assistant present runs only the undo half: the program's /u
// and both regsvr32 /u, with no /i and no registration.
TEST_F(ContextMenusTest, UnregisteringAloneUndoesWhatApplies) {
  PutFile(Ai());
  prefix_.WriteMachine(kWindows11);
  EXPECT_TRUE(base::UnregisterContextMenus());
  EXPECT_THAT(Runs(), ElementsAre("PCzonContextMenuApp.exe|/u", "regsvr32|/s|/u|" + Classic(),
                                  "regsvr32|/s|/u|" + Ai()));
}

// One failing program per row shows which steps count toward each result: on 10 the program never
// runs, so its failure changes nothing.
TEST_F(ContextMenusTest, ResultsFollowTheStepsForTheVersion) {
  PutFile(Ai());
  struct Case {
    const char* name;
    const char* machine;
    const char* exits;
    bool unregistered, registered;
  };
  const Case cases[] = {
      {"11, the program fails", kWindows11, "PCzonContextMenuApp.exe=3", false, false},
      // On Windows 11 regsvr32 only unregisters: registering does not depend on it.
      {"11, regsvr32 fails", kWindows11, "regsvr32=5", false, true},
      {"10, regsvr32 fails", kWindows10, "regsvr32=5", false, false},
      {"10, the program fails", kWindows10, "PCzonContextMenuApp.exe=3", true, true},
      // Only the assistant's extension is left, and its result does not count.
      {"8.1, regsvr32 fails", kWindows81, "regsvr32=5", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefix_.WriteMachine(c.machine);
    // The text sets the exit code as program=code for the program it names.
    fakes_.SetExitCodes(c.exits);
    EXPECT_EQ(base::UnregisterContextMenus(), c.unregistered);
    EXPECT_EQ(base::RegisterContextMenus(), c.registered);
  }
}

// The Windows 11 program is first present without execute permission, then deleted. Both times
// registering fails, yet the regsvr32 /u of the classic extension still runs, and the program
// shows up in no run.
TEST_F(ContextMenusTest, AProgramThatCannotStartFailsAndTheOtherStepsStillRun) {
  prefix_.WriteMachine(kWindows11);
  ASSERT_EQ(::chmod(Host(Win11Program()).c_str(), 0644), 0);  // not executable
  EXPECT_FALSE(base::RegisterContextMenus());
  EXPECT_THAT(Runs(), ElementsAre("regsvr32|/s|/u|" + Classic()));

  // Clearing the log limits the second expectation to the run with the program deleted.
  fakes_.ClearRuns();
  std::filesystem::remove(Host(Win11Program()));
  EXPECT_FALSE(base::RegisterContextMenus());
  EXPECT_THAT(Runs(), ElementsAre("regsvr32|/s|/u|" + Classic()));
}

}  // namespace
}  // namespace registration_test
