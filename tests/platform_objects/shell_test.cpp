/*
 * Tests shell folder lookup by CSIDL and shortcut files inside a test prefix. ShellFolderPath maps
 * a CSIDL to the Windows path of a KnownFolder, creating the host folder only when asked, and
 * returns nothing for ids it does not know or folders it cannot make. CreateShellLink and
 * ReadShellLink write and read a link at a Windows path; the tests require every field to
 * round-trip exactly, replacing a link to leave no temporary file, and bad paths, targets,
 * arguments or file contents to be refused.
 */
#include "platform/shell.h"

#include "platform/paths.h"
#include "test_support.h"

namespace {

using namespace objects_test;
using platform::KnownFolder;

class ShellTest : public PrefixTest {};

TEST_F(ShellTest, ShellFoldersMapToKnownFolders) {
  struct Case {
    int csidl;
    KnownFolder folder;
  };
  // Both desktop ids map to the same Desktop folder.
  const std::vector<Case> cases = {
      {platform::kCsidlDesktop, KnownFolder::Desktop},
      {platform::kCsidlDesktopDirectory, KnownFolder::Desktop},
      {platform::kCsidlCommonPrograms, KnownFolder::CommonPrograms},
      {platform::kCsidlAppData, KnownFolder::RoamingAppData},
      {platform::kCsidlProgramFiles, KnownFolder::ProgramFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csidl);
    const std::string expected = platform::KnownFolderPath(c.folder);
    const auto host = platform::ToHostPath(expected);
    EXPECT_EQ(platform::ShellFolderPath(c.csidl, false), expected);
    // The kCsidlDesktop row has already created the desktop, so only this row skips the check that
    // the folder is still absent.
    if (c.csidl != platform::kCsidlDesktopDirectory) {  // the desktop was made just before
      EXPECT_FALSE(fs::exists(*host)) << "asked without create";
    }
    EXPECT_EQ(platform::ShellFolderPath(c.csidl, true), expected);
    EXPECT_TRUE(fs::is_directory(*host));
  }
  // The create flag may also be ORed into the id, in the one-argument form.
  EXPECT_EQ(platform::ShellFolderPath(platform::kCsidlAppData | platform::kCsidlFlagCreate),
            platform::KnownFolderPath(KnownFolder::RoamingAppData));
  // An id outside the table and a negative one both give nothing.
  EXPECT_FALSE(platform::ShellFolderPath(0x0005));
  EXPECT_FALSE(platform::ShellFolderPath(-1));
}

TEST_F(ShellTest, ShellFolderThatCannotBeMadeIsAnError) {
  // A file where the desktop folder should be.
  const auto desktop = platform::ToHostPath(platform::KnownFolderPath(KnownFolder::Desktop));
  // A regular file where the folder belongs makes creation fail, so no path is returned.
  WriteFile(*desktop, "in the way");
  EXPECT_FALSE(platform::ShellFolderPath(platform::kCsidlDesktop, true));
}

TEST_F(ShellTest, LinksRoundTrip) {
  const auto desktop = platform::ShellFolderPath(platform::kCsidlDesktop, true);
  ASSERT_TRUE(desktop);
  struct Case {
    std::string name;
    platform::ShellLink link;
  };
  // Non-ASCII names and arguments full of quotes, trailing backslashes, a newline in the
  // description and a nonzero icon index must all read back unchanged.
  const std::vector<Case> cases = {
      {"MorluneZonmart-\xe7\x95\x85\xe7\x8e\xa9.lnk",
       {"C:\\Program Files\\Vantrel\\VantrelLauncher.exe", R"(--from "2" --launch-proc-name "VantrelStore.exe" )",
        "", "", 0}},
      {"Zonmart\xef\xbc\x9a\xe5\xb0\x8f.lnk",
       {"C:\\x.exe", R"(--path "C:\\a b\\" --q "\"")", "desc with \"quotes\"\nand a line", "C:\\icons\\a.ico", 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = *desktop + "\\" + c.name;
    ASSERT_TRUE(platform::CreateShellLink(path, c.link.target, c.link.arguments, c.link.description,
                                          c.link.icon_path, c.link.icon_index));
    EXPECT_TRUE(fs::is_regular_file(*platform::ToHostPath(path)));
    const auto read = platform::ReadShellLink(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->target, c.link.target);
    EXPECT_EQ(read->arguments, c.link.arguments);
    EXPECT_EQ(read->description, c.link.description);
    EXPECT_EQ(read->icon_path, c.link.icon_path);
    EXPECT_EQ(read->icon_index, c.link.icon_index);
  }
  // Replacing keeps one whole file and leaves no temporary behind.
  const std::string path = *desktop + "\\" + cases[0].name;
  ASSERT_TRUE(platform::CreateShellLink(path, "C:\\other.exe", "", "", "", 0));
  EXPECT_EQ(platform::ReadShellLink(path)->target, "C:\\other.exe");
  // Two entries, the two links: the overwrite left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(*platform::ToHostPath(*desktop)), fs::directory_iterator()), 2);
}

TEST_F(ShellTest, BadLinksAreRefused) {
  const auto desktop = *platform::ShellFolderPath(platform::kCsidlDesktop, true);
  // A link whose parent folder is missing is refused, and the folder is not created for it.
  EXPECT_FALSE(platform::CreateShellLink("C:\\No Such Folder\\a.lnk", "C:\\x.exe", "", "", "", 0));
  EXPECT_FALSE(fs::exists(*platform::ToHostPath("C:\\No Such Folder")));
  EXPECT_FALSE(platform::CreateShellLink(desktop + "\\a.lnk", "", "", "", "", 0));
  EXPECT_FALSE(platform::CreateShellLink("relative\\a.lnk", "C:\\x.exe", "", "", "", 0));
  // Arguments that are not valid UTF-8 are refused before any file is written.
  EXPECT_FALSE(platform::CreateShellLink(desktop + "\\bad.lnk", "C:\\x.exe", "\xff\xfe", "", "", 0));
  EXPECT_FALSE(fs::exists(*platform::ToHostPath(desktop + "\\bad.lnk")));

  const auto host = *platform::ToHostPath(desktop);
  // Binary data, JSON without the format marker, a target of the wrong type and an array are all
  // read as no link.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"garbage.lnk", "\x4c\x00\x00\x00 binary"},
      {"json-not-link.lnk", R"({"target":"C:\\x.exe"})"},
      {"wrong-type.lnk", R"({"format":"vantrel-shell-link","target":5})"},
      {"array.lnk", "[]"},
  };
  for (const auto& [name, text] : files) {
    WriteFile(host / name, text);
    EXPECT_FALSE(platform::ReadShellLink(desktop + "\\" + name)) << name;
  }
  EXPECT_FALSE(platform::ReadShellLink(desktop + "\\missing.lnk"));
}

}  // namespace
