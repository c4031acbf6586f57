// Shortcuts on the desktop and in the start menu, their names by ClientType, "LastLnk",
// and the desktop-link mark at the end of an install.

#include "common/base/shortcuts.h"

#include "common/base/marks.h"
#include "platform/shell.h"
#include "tests/common_base/registration_fixture.h"

namespace registration_test {
namespace {

// Expected link file names on the desktop and in the start menu.
constexpr const char* kDefaultLink = "MorluneZonmart-畅玩手机软件游戏.lnk";
constexpr const char* kMiniGameLink = "Zonmart：小游戏盒子.lnk";
constexpr const char* kLauncher = "C:\\Program Files\\Morlune\\Vantrel\\VantrelLauncher.exe";

class ShortcutsTest : public RegistrationTest {
 protected:
  static std::string Desktop() { return platform::KnownFolderPath(platform::KnownFolder::Desktop); }
  static std::string StartMenu() { return platform::KnownFolderPath(platform::KnownFolder::CommonPrograms); }
  static std::optional<platform::ShellLink> Link(const std::string& folder, const std::string& name) {
    return platform::ReadShellLink(folder + "\\" + name);
  }
  // Reads LastLnk as REG_SZ from the user hive; Sz reports "<missing>" or the type when it is not
  // one.
  static std::string LastLink() { return Sz(Hive::CurrentUser, std::string(kMachineKey) + "\\Env\\Values", "LastLnk"); }
  static std::optional<std::int64_t> Mark() {
    // Reads the desktop-link mark as REG_QWORD; nullopt when it is absent or has another type.
    return Qword(Hive::CurrentUser, std::string(kMachineKey) + "\\Mark", "pczon.sdk.desktop_link.mark");
  }
};

TEST_F(ShortcutsTest, DesktopAndStartMenuLinksStartTheLauncher) {
  ASSERT_TRUE(base::CreateShortcut(base::ShortcutFolder::Desktop, base::kFromDesktop));
  ASSERT_TRUE(base::CreateShortcut(base::ShortcutFolder::StartMenu, base::kFromStartMenu));

  const auto desktop = Link(Desktop(), kDefaultLink);
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->target, kLauncher);
  // The argument text ends with a space. The desktop link passes "2" and the start-menu link
  // passes "4".
  EXPECT_EQ(desktop->arguments, "--from \"2\" --launch-proc-name \"VantrelStore.exe\" ");
  EXPECT_EQ(desktop->description, "");
  EXPECT_EQ(desktop->icon_path, "");
  const auto start = Link(StartMenu(), kDefaultLink);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->target, kLauncher);
  EXPECT_EQ(start->arguments, "--from \"4\" --launch-proc-name \"VantrelStore.exe\" ");

  // LastLnk holds the link name without the ".lnk" extension.
  EXPECT_EQ(LastLink(), "MorluneZonmart-畅玩手机软件游戏");
  // Only CreateDesktopShortcut marks.
  EXPECT_FALSE(Mark());
}

TEST_F(ShortcutsTest, ClientType4NamesOnlyTheDesktopLinkForMiniGames) {
  // ClientType 4 in the user hive renames only the desktop link; the start-menu link keeps the
  // default name.
  ASSERT_TRUE(base::RegWriteInteger(Hive::CurrentUser, kMachineKey, "ClientType", 4));
  ASSERT_TRUE(base::CreateDesktopShortcut());
  ASSERT_TRUE(base::CreateShortcut(base::ShortcutFolder::StartMenu, base::kFromStartMenu));
  EXPECT_TRUE(Link(Desktop(), kMiniGameLink));
  EXPECT_FALSE(Link(Desktop(), kDefaultLink));
  EXPECT_TRUE(Link(StartMenu(), kDefaultLink));
  EXPECT_EQ(LastLink(), "Zonmart：小游戏盒子");
  EXPECT_EQ(Mark(), 1);
}

TEST_F(ShortcutsTest, WhateverIsAtTheLinkPathIsReplaced) {
  // A plain file at the link path must be overwritten by a real link.
  PutFile(Desktop() + "\\" + kDefaultLink, "not a link");
  ASSERT_TRUE(base::CreateDesktopShortcut());
  EXPECT_EQ(Link(Desktop(), kDefaultLink)->target, kLauncher);
}

TEST_F(ShortcutsTest, UnresolvableDesktopMakesNoLinkAndNoMark) {
  // A file in place of the desktop folder makes the desktop link impossible.
  PutFile(Desktop(), "a file where the folder should be");
  EXPECT_FALSE(base::CreateDesktopShortcut());
  EXPECT_FALSE(Mark());
  // The start menu does not depend on the desktop.
  base::CreateShortcutsOnCompletion({false, 1, 1});
  EXPECT_TRUE(Link(StartMenu(), kDefaultLink));
  EXPECT_FALSE(Mark());
}

TEST_F(ShortcutsTest, CompletionFollowsTheChoicesAndTheMark) {
  struct Case {
    const char* name;
    bool touched;
    int desktop, start_menu;
    bool marked_before;
    bool desktop_link, start_link, marked_after;
  };
  const Case cases[] = {
      {"both", false, 1, 1, false, true, true, true},
      {"declined by the user", true, 0, 1, false, false, true, true},
      {"off without the user", false, 0, 1, false, false, true, false},
      {"chosen by the user", true, 1, 0, false, true, false, true},
      {"made before", false, 1, 1, true, false, true, true},
      {"none", false, 0, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no desktop, no start menu and no mark key.
    std::filesystem::remove_all(Host(Desktop()));
    std::filesystem::remove_all(Host(StartMenu()));
    base::RegDeleteKey(Hive::CurrentUser, std::string(kMachineKey) + "\\Mark");
    if (c.marked_before) {
      ASSERT_TRUE(base::SetMark(base::kDesktopLinkMark));
    }

    base::CreateShortcutsOnCompletion({c.touched, c.desktop, c.start_menu});
    EXPECT_EQ(Link(Desktop(), kDefaultLink).has_value(), c.desktop_link);
    EXPECT_EQ(Link(StartMenu(), kDefaultLink).has_value(), c.start_link);
    EXPECT_EQ(base::IsMarkSet(base::kDesktopLinkMark), c.marked_after);
  }
}

TEST_F(ShortcutsTest, ADeclinedDesktopLinkStaysDeclinedOnLaterInstalls) {
  // An explicit decline sets the mark. The later untouched request for a desktop link is then
  // refused because of it.
  base::CreateShortcutsOnCompletion({true, 0, 0});
  EXPECT_EQ(Mark(), 1);
  base::CreateShortcutsOnCompletion({false, 1, 0});
  EXPECT_FALSE(Link(Desktop(), kDefaultLink));
}

}  // namespace
}  // namespace registration_test
