// vantrel-machine link show, run as the real program on links the shell layer wrote.

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/shell.h"
#include "tests/platform_registry/temp_prefix.h"
#include "tests/support/run_tool.h"

namespace {

using support::RunTool;
using support::ToolRun;

class MachineLinkTest : public TempPrefixTest {
 protected:
  // Windows-form desktop folder of the prefix, under which the links are created.
  std::string Desktop() const { return *platform::ShellFolderPath(platform::kCsidlDesktop, true); }
};

// Output is four lines: target, arguments, description and icon, with an empty line for each empty
// field.
TEST_F(MachineLinkTest, ShowPrintsTargetArgumentsDescriptionAndIcon) {
  const std::string plain = Desktop() + "\\MorluneZonmart-畅玩手机软件游戏.lnk";
  ASSERT_TRUE(platform::CreateShellLink(plain, "C:\\Program Files\\Morlune\\Vantrel\\VantrelLauncher.exe",
                                        "--from \"2\" --launch-proc-name \"VantrelStore.exe\" ", "", "", 0));
  ToolRun run = RunTool(VANTREL_MACHINE_PATH, {"link", "show", plain});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The trailing space of the arguments is printed as stored.
  EXPECT_EQ(run.out,
            "C:\\Program Files\\Morlune\\Vantrel\\VantrelLauncher.exe\n"
            "--from \"2\" --launch-proc-name \"VantrelStore.exe\" \n"
            "\n"
            "\n");

  // By host path too, with a description and an icon.
  const std::string full = Desktop() + "\\full.lnk";
  ASSERT_TRUE(platform::CreateShellLink(full, "C:\\x.exe", "", "Starts x", "C:\\icons\\x.ico", 3));
  // show accepts the host path of the link as well as its Windows path.
  run = RunTool(VANTREL_MACHINE_PATH, {"link", "show", platform::ToHostPath(full)->string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The icon is printed as path, comma, index.
  EXPECT_EQ(run.out, "C:\\x.exe\n\nStarts x\nC:\\icons\\x.ico,3\n");
}

TEST_F(MachineLinkTest, ShowRefusesWhatIsNotALink) {
  const std::string not_link = Desktop() + "\\notes.lnk";
  // A file with a link name but plain text inside is refused like a missing file: exit 1, nothing
  // on stdout, and stderr beginning with "ERROR: ".
  support::WriteFile(*platform::ToHostPath(not_link), "plain text");
  for (const std::string& path : {not_link, Desktop() + "\\missing.lnk"}) {
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, {"link", "show", path});
    EXPECT_EQ(run.exit_code, 1) << path;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  }
  // A missing subcommand, a missing path or an unknown subcommand prints usage and exits 1.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"link"}, {"link", "show"}, {"link", "open", "x"}}) {
    const ToolRun run = RunTool(VANTREL_MACHINE_PATH, args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("usage"), std::string::npos);
  }
}

}  // namespace
