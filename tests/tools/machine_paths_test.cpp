// vantrel-machine path and folder, and the dispatcher, run as the real program.

#include <gtest/gtest.h>

#include "tests/platform_registry/temp_prefix.h"
#include "tests/support/run_tool.h"

namespace {

using support::RunTool;
using support::ToolRun;

// root() is the prefix under which drive letters map to drives/<letter>.
class MachinePathsTest : public TempPrefixTest {};

TEST_F(MachinePathsTest, PathPrintsTheHostPath) {
  struct Case {
    const char* windows;
    const char* host;  // below the prefix
  };
  // The drive letter is lowercased, forward slashes are accepted, ".." is resolved inside the
  // drive, and the "\\?\" prefix is dropped.
  for (const Case& c : {Case{"C:\\Program Files\\Morlune\\Vantrel", "drives/c/Program Files/Morlune/Vantrel"},
                        Case{"d:/VantrelData/../x", "drives/d/x"}, Case{"\\\\?\\C:\\x", "drives/c/x"}}) {
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, {"path", c.windows});
    EXPECT_EQ(run.exit_code, 0) << c.windows;
    EXPECT_EQ(run.out, (root() / c.host).string() + "\n");
  }
  // Refused: relative and drive-relative paths, ".." climbing above the drive root, UNC shares,
  // extended UNC paths and device paths.
  for (const char* refused : {"relative\\x", "C:foo", "C:\\..\\x", "\\\\server\\share", "\\\\?\\UNC\\s\\x", "\\\\.\\C:"}) {
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, {"path", refused});
    EXPECT_EQ(run.exit_code, 1) << refused;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(RunTool(VANTREL_MACHINE_PATH, {"path"}).exit_code, 1);
}

TEST_F(MachinePathsTest, FolderPrintsTheKnownFolder) {
  // The user name in machine.json is what the per-user folders below are built from.
  WriteFile("machine.json", R"({"user": "carol"})");
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c : {Case{"desktop", "C:\\Users\\carol\\Desktop\n"},
                        Case{"appdata", "C:\\Users\\carol\\AppData\\Roaming\n"},
                        Case{"temp", "C:\\Users\\carol\\AppData\\Local\\Temp\n"},
                        Case{"programfiles", "C:\\Program Files\n"},
                        Case{"commonprograms", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\n"},
                        Case{"system", "C:\\Windows\\System32\n"}}) {
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, {"folder", c.name});
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, c.path);
  }
  // An unknown folder name fails, and its name appears in the error.
  const ToolRun bad = RunTool(VANTREL_MACHINE_PATH, {"folder", "music"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("music"), std::string::npos);
}

TEST_F(MachinePathsTest, UnknownCommandsFail) {
  const ToolRun none = RunTool(VANTREL_MACHINE_PATH, {});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("usage"), std::string::npos);
  const ToolRun unknown = RunTool(VANTREL_MACHINE_PATH, {"frobnicate"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos);
  // --help succeeds, while no arguments at all is a usage error.
  EXPECT_EQ(RunTool(VANTREL_MACHINE_PATH, {"--help"}).exit_code, 0);
}

}  // namespace
