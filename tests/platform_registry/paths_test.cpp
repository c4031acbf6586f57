/*
 * Exercises the mapping between Windows paths and host paths inside the prefix. A drive-letter
 * path becomes a folder under drives/ named by the lowercase letter, separators and the . and ..
 * segments are resolved, and anything that cannot be tied to one drive is refused. The reverse
 * mapping and normalization are checked to round-trip, and known folder names resolve against the
 * user named in machine.json.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/prefix.h"
#include "temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using platform::KnownFolder;

// Each test gets its own temporary prefix, and root() is the folder that host paths are built
// under.
class PathsTest : public TempPrefixTest {};

TEST_F(PathsTest, WindowsPathsMapBelowTheDriveFolders) {
  struct Case {
    const char* windows;
    const char* host;  // relative to the prefix
  };
  // Both separator kinds, doubled separators and a trailing separator all collapse, and the drive
  // letter is lowercased. A .. may climb back to the drive root but no further, and the leading
  // long-path marker is dropped.
  const Case cases[] = {
      {"C:\\Program Files\\Morlune\\Vantrel", "drives/c/Program Files/Morlune/Vantrel"},
      {"c:/Users/me/Desktop", "drives/c/Users/me/Desktop"},
      {"C:\\a/b\\\\c\\", "drives/c/a/b/c"},
      {"D:\\VantrelData\\app", "drives/d/VantrelData/app"},
      {"C:\\", "drives/c"},
      {"C:\\a\\.\\b\\..\\x", "drives/c/a/x"},
      {"C:\\a\\..", "drives/c"},
      {"\\\\?\\C:\\long\\path", "drives/c/long/path"},
      {"\\\\?\\e:\\x", "drives/e/x"},
      {"C:\\\xE4\xB8\xAD\xE6\x96\x87", "drives/c/\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    auto host = platform::ToHostPath(c.windows);
    ASSERT_TRUE(host.has_value()) << c.windows;
    EXPECT_EQ(*host, root() / c.host) << c.windows;
  }
}

TEST_F(PathsTest, PathsOutsideADriveAreRefused) {
  // Refused here are relative and drive-less paths, drive-relative forms such as C:foo, a .. that
  // escapes the drive root, UNC and device paths, a non-letter drive, a colon after the drive,
  // wildcard characters and an embedded NUL. The explicit length keeps the NUL inside the view.
  const std::string_view refused[] = {
      "",
      "relative\\file",
      "\\rooted\\without\\drive",
      "C:foo",
      "C:..\\x",
      "C:\\..",
      "C:\\a\\..\\..\\etc",
      "\\\\?\\UNC\\server\\share\\x",
      "\\\\server\\share\\x",
      "//server/share/x",
      "\\\\.\\C:\\x",
      "\\\\.\\PhysicalDrive0",
      "1:\\x",
      "C:\\a:stream",
      "C:\\a\\b*",
      "C:\\a?",
      std::string_view("C:\\a\0b", 6),
  };
  for (std::string_view path : refused) {
    EXPECT_FALSE(platform::ToHostPath(path).has_value()) << path;
    // NormalizeWindowsPath must refuse every one of them too.
    EXPECT_FALSE(platform::NormalizeWindowsPath(path).has_value()) << path;
  }
}

TEST_F(PathsTest, NormalizesAndMapsBack) {
  struct Case {
    const char* in;
    const char* normal;
  };
  // Normalization uppercases the drive letter and writes backslashes. It drops a trailing
  // separator except at the root and turns a bare d: into D:\.
  for (const Case& c : {Case{"c:/a//b\\..\\x", "C:\\a\\x"}, Case{"d:", "D:\\"}, Case{"C:\\", "C:\\"},
                        Case{"\\\\?\\c:\\Program Files\\", "C:\\Program Files"}}) {
    EXPECT_EQ(platform::NormalizeWindowsPath(c.in).value_or("<refused>"), c.normal) << c.in;
  }
  // A host path made by ToHostPath must map back to exactly the normalized Windows text.
  for (const char* windows : {"C:\\Program Files\\Morlune", "D:\\x\\y", "C:\\"}) {
    auto host = platform::ToHostPath(windows);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(platform::ToWindowsPath(*host).value_or("<none>"), windows);
  }
  // ToWindowsPath refuses these paths: one outside the prefix, a file in the prefix, the drives
  // folder itself, a path that climbs out with .., a drive folder whose name is longer than one
  // letter, and a relative path.
  for (const fs::path& outside : {fs::path("/etc/passwd"), root() / "registry.db", root() / "drives",
                                  root() / "drives" / "c" / ".." / ".." / "x", root() / "drives" / "cc" / "x",
                                  fs::path("drives/c/x")}) {
    EXPECT_FALSE(platform::ToWindowsPath(outside).has_value()) << outside;
  }
}

TEST_F(PathsTest, KnownFoldersUseTheMachineUser) {
  // Per-user folders take the user name from machine.json, and machine-wide folders do not depend
  // on it.
  WriteFile("machine.json", R"({"user": "alice"})");
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"desktop", "C:\\Users\\alice\\Desktop"},
      {"appdata", "C:\\Users\\alice\\AppData\\Roaming"},
      {"temp", "C:\\Users\\alice\\AppData\\Local\\Temp"},
      {"programfiles", "C:\\Program Files"},
      {"commonprograms", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {"system", "C:\\Windows\\System32"},
  };
  for (const Case& c : cases) {
    auto folder = platform::KnownFolderByName(c.name);
    ASSERT_TRUE(folder.has_value()) << c.name;
    EXPECT_EQ(platform::KnownFolderPath(*folder), c.path);
  }
  // Lookup is by exact lowercase name, and only the listed names are known.
  EXPECT_FALSE(platform::KnownFolderByName("Desktop").has_value());
  EXPECT_FALSE(platform::KnownFolderByName("windows").has_value());
}

}  // namespace
