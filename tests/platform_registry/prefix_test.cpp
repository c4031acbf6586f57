/*
 * Tests how machine information is loaded from machine.json in the prefix. Without the file,
 * built-in defaults describe Windows 10 build 22631 with the current user and a single fixed NTFS
 * drive C. A valid file overrides fields and adds drives. A malformed file is reported with its
 * full path and the defaults are used in its place, while EnsurePrefix fails. The prefix root
 * follows VANTREL_PREFIX.
 */
#include "platform/prefix.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using platform::BusType;
using platform::DriveType;

// TempPrefixTest gives each test a fresh temporary prefix, and root() returns it.
class PrefixTest : public TempPrefixTest {};

TEST_F(PrefixTest, WithoutMachineJsonTheHostDefaultsApply) {
  std::string error;
  const auto info = platform::LoadMachineInfo(&error);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(info.version.major, 10u);
  EXPECT_EQ(info.version.minor, 0u);
  EXPECT_EQ(info.version.build, 22631u);
  EXPECT_EQ(info.version.display_version, "23H2");
  // Elevation defaults to whether the process runs with effective user id 0.
  EXPECT_EQ(info.elevated, ::geteuid() == 0);
  // The default user comes from USER when that is set and non-empty. Otherwise only a non-empty
  // user is required.
  if (const char* user = std::getenv("USER"); user && *user) {
    EXPECT_EQ(info.user, user);
  }
  EXPECT_FALSE(info.user.empty());
  ASSERT_EQ(info.drives.size(), 1u);
  EXPECT_EQ(info.drives[0].letter, 'C');
  EXPECT_EQ(info.drives[0].type, DriveType::Fixed);
  EXPECT_EQ(info.drives[0].file_system, "NTFS");
  // The default drive's sizes come from the host, so only their relation is checked.
  EXPECT_GT(info.drives[0].total_bytes, 0u);
  EXPECT_LE(info.drives[0].free_bytes, info.drives[0].total_bytes);
}

TEST_F(PrefixTest, MachineJsonOverridesAndAddsDrives) {
  // A lowercase letter is stored in upper case, and drives are listed in letter order. The entry
  // for C updates the default drive instead of adding one, and fields that are left out keep their
  // defaults.
  WriteFile("machine.json", R"({
    "windows": {"major": 6, "minor": 1, "build": 7601, "display_version": ""},
    "user": "bob", "elevated": true,
    "drives": [
      {"letter": "e", "type": "removable", "bus": "USB", "file_system": "exFAT",
       "free_bytes": 1000, "total_bytes": 4000},
      {"letter": "D", "bus": "nvme", "solid_state": true, "free_bytes": 30000000000},
      {"letter": "C", "file_system": "ReFS", "solid_state": false}
    ]})");
  std::string error;
  const auto info = platform::LoadMachineInfo(&error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(info.version.build, 7601u);
  EXPECT_EQ(info.user, "bob");
  EXPECT_TRUE(info.elevated);
  ASSERT_EQ(info.drives.size(), 3u);
  EXPECT_EQ(info.drives[0].letter, 'C');
  EXPECT_EQ(info.drives[0].file_system, "ReFS");
  EXPECT_EQ(info.drives[1].letter, 'D');
  EXPECT_EQ(info.drives[1].bus, BusType::Nvme);
  EXPECT_TRUE(info.drives[1].solid_state);
  // The file gives D no trim field, yet it must read true.
  EXPECT_TRUE(info.drives[1].trim);
  // Only free_bytes is given for D, so total_bytes must be filled in at least that large.
  EXPECT_GE(info.drives[1].total_bytes, info.drives[1].free_bytes);
  EXPECT_EQ(info.drives[2].letter, 'E');
  EXPECT_EQ(info.drives[2].type, DriveType::Removable);
  EXPECT_EQ(info.drives[2].bus, BusType::Usb);
  EXPECT_EQ(info.drives[2].free_bytes, 1000u);

  // FindDrive ignores case and returns the stored uppercase letter.
  auto d = platform::FindDrive('d');
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->letter, 'D');
  EXPECT_FALSE(platform::FindDrive('F').has_value());

  // EnsurePrefix creates one folder per drive under drives/ with a lowercase letter, plus
  // objects/global and system.
  ASSERT_TRUE(platform::EnsurePrefix(&error)) << error;
  for (const char* folder : {"drives/c", "drives/d", "drives/e", "objects/global", "system"})
    EXPECT_TRUE(fs::is_directory(root() / folder)) << folder;
  EXPECT_EQ(platform::DriveFolder('E'), root() / "drives" / "e");
}

TEST_F(PrefixTest, MalformedMachineJsonNamesTheFileAndFallsBack) {
  // Each document fails in a different way. They cover text that is not JSON, a non-object top
  // level, wrong value types, a two-letter drive, unknown type and bus names, out-of-range,
  // negative and fractional numbers, and user names that are empty or contain a path separator.
  const char* documents[] = {
      "{ not json",
      "[1, 2]",
      R"({"elevated": "yes"})",
      R"({"drives": [{"letter": "CD"}]})",
      R"({"drives": [{"letter": "D", "type": "network"}]})",
      R"({"drives": [{"letter": "D", "bus": "SCSI"}]})",
      R"({"windows": {"build": -1}})",
      R"({"windows": {"major": 4294967296}})",
      R"({"drives": [{"letter": "D", "free_bytes": -5}]})",
      R"({"drives": [{"letter": "D", "total_bytes": 1.5}]})",
      R"({"user": "..\\Public"})",
      R"({"user": "a/b"})",
      R"({"user": ""})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    WriteFile("machine.json", document);
    std::string error;
    const auto info = platform::LoadMachineInfo(&error);
    // The error names the full file path, and the result falls back entirely to the defaults
    // instead of keeping part of the file.
    EXPECT_NE(error.find((root() / "machine.json").string()), std::string::npos) << error;
    EXPECT_EQ(info.version.build, 22631u);
    ASSERT_EQ(info.drives.size(), 1u);
    std::string ensure_error;
    // EnsurePrefix reports the same file rather than creating folders from the fallback.
    EXPECT_FALSE(platform::EnsurePrefix(&ensure_error));
    EXPECT_NE(ensure_error.find("machine.json"), std::string::npos);
  }
}

TEST_F(PrefixTest, PrefixRootFollowsTheEnvironment) {
  // With VANTREL_PREFIX set by the fixture, the root is exactly that folder.
  EXPECT_EQ(platform::PrefixRoot(), root());
  ::setenv("VANTREL_PREFIX", "", 1);
  // An empty VANTREL_PREFIX counts as unset, so the root falls back to .vantrel under HOME. The
  // check is skipped when HOME is missing or empty.
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(platform::PrefixRoot(), fs::path(home) / ".vantrel");
  }
}

}  // namespace
