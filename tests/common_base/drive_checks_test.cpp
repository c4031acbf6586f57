/*
 * Tests drive choice and volume queries against a JSON machine description written into a
 * temporary prefix, built with small helpers that describe each drive by letter, file system, bus,
 * solid-state flag and free bytes. FindBestSsdDrive fills a DiskInventory passed in by the caller
 * and returns an optional letter with its free GiB. FindLargestFreeDrive, the volume queries and
 * IsDriveWritable read the same description. ChooseInstallLocation turns those results into
 * install, data and download folders. Each test or table row writes the description before
 * calling, so every call sees only what the prefix holds at that moment.
 */
#include "common/base/drive_checks.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/base/install_location.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace {

using support::TempPrefix;

// Free sizes in the tables are built from this, 2^30 bytes, and free_gib is compared as a whole
// number of GiB.
constexpr std::uint64_t GiB = 1ull << 30;

// Doubled braces are fmt's escape for literal braces, so Drive('D', R"("a":1)") gives
// {"letter":"D","a":1}.
std::string Drive(char letter, const std::string& facts) {
  return fmt::format(R"({{"letter":"{}",{}}})", letter, facts);
}

// The first drive gets no comma before it, so three drives give {"drives":[a,b,c]} and an empty
// list gives an empty array.
std::string Machine(std::initializer_list<std::string> drives) {
  std::string list;
  for (const auto& d : drives) list += (list.empty() ? "" : ",") + d;
  return R"({"drives":[)" + list + "]}";
}

// A rotating NTFS system drive with some space, present in every layout.
std::string RotatingC(std::uint64_t free = 30 * GiB) {
  return Drive('C', fmt::format(R"("file_system":"NTFS","solid_state":false,"free_bytes":{})", free));
}

// The defaults make a fixed NTFS NVMe solid-state drive; extra is pasted straight after
// free_bytes, so it must begin with a comma, as in R"(,"disk":4)".
std::string Ssd(char letter, std::uint64_t free, const std::string& fs = "NTFS", const std::string& bus = "NVMe",
                const std::string& extra = "") {
  return Drive(letter, fmt::format(R"("file_system":"{}","bus":"{}","solid_state":true,"free_bytes":{}{})", fs, bus,
                                   free, extra));
}

// Each test gets its own TempPrefix, so machine descriptions and drive folders never carry over
// between tests.
class DriveChecks : public ::testing::Test {
 protected:
  TempPrefix prefix_;
};

// With volume checks, the exFAT letter D, which has the most free space on disk 4, blocks that
// whole disk even though E there is NTFS, so there is no choice; without checks D wins with 200.
// USB drives and drives under 1 GiB are listed but skipped when checks are on. Across disks the
// larger free GiB wins, and a tie keeps the earlier disk. A drive without trim and a removable one
// never enter the solid-state list.
TEST_F(DriveChecks, BestSsdAndSolidStateList) {
  struct Case {
    const char* name;
    std::string machine;
    bool volume_checks;
    std::optional<char> letter;
    std::uint64_t gib;
    std::string solid_letters;
  } cases[] = {
      {"rotating C only", Machine({RotatingC()}), true, std::nullopt, 0, ""},
      {"one ssd", Machine({RotatingC(), Ssd('D', 100 * GiB)}), true, 'D', 100, "D"},
      {"exFAT best letter of its disk blocks the disk",
       Machine({RotatingC(), Ssd('D', 200 * GiB, "exFAT", "NVMe", R"(,"disk":4)"),
                Ssd('E', 50 * GiB, "NTFS", "NVMe", R"(,"disk":4)")}),
       true, std::nullopt, 0, "DE"},
      {"same disk without checks",
       Machine({RotatingC(), Ssd('D', 200 * GiB, "exFAT", "NVMe", R"(,"disk":4)"),
                Ssd('E', 50 * GiB, "NTFS", "NVMe", R"(,"disk":4)")}),
       false, 'D', 200, "DE"},
      {"under one GiB is listed, never chosen", Machine({RotatingC(), Ssd('D', GiB / 2)}), true, std::nullopt, 0, "D"},
      {"usb ssd listed, skipped with checks", Machine({RotatingC(), Ssd('D', 100 * GiB, "NTFS", "USB")}), true,
       std::nullopt, 0, "D"},
      {"usb ssd without checks", Machine({RotatingC(), Ssd('D', 100 * GiB, "NTFS", "USB")}), false, 'D', 100, "D"},
      {"more GiB wins across disks", Machine({RotatingC(), Ssd('D', 60 * GiB), Ssd('E', 90 * GiB)}), true, 'E', 90,
       "DE"},
      {"tie keeps the first disk", Machine({RotatingC(), Ssd('D', 60 * GiB), Ssd('E', 60 * GiB)}), true, 'D', 60,
       "DE"},
      {"ssd without trim is not solid", Machine({RotatingC(), Ssd('D', 60 * GiB, "NTFS", "NVMe", R"(,"trim":false)")}),
       true, std::nullopt, 0, ""},
      {"removable ssd is no fixed volume",
       Machine({RotatingC(), Ssd('D', 60 * GiB, "NTFS", "USB", R"(,"type":"removable")")}), true, std::nullopt, 0, ""},
      {"ReFS passes", Machine({RotatingC(), Ssd('F', 40 * GiB, "ReFS")}), true, 'F', 40, "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefix_.WriteMachine(c.machine);
    // A fresh inventory for each row, because the next test shows that a reused one keeps growing.
    base::DiskInventory inventory;
    const auto choice = base::FindBestSsdDrive(inventory, c.volume_checks);
    // ASSERT stops the row before *c.letter is read when the two sides disagree.
    ASSERT_EQ(choice.has_value(), c.letter.has_value());
    if (choice) {
      EXPECT_EQ(choice->letter, *c.letter);
      EXPECT_EQ(choice->free_gib, c.gib);
    }
    // The char list is turned into a string so the rows compare as text such as "DE".
    EXPECT_EQ(std::string(inventory.solid_state_letters.begin(), inventory.solid_state_letters.end()),
              c.solid_letters);
  }
}

// Each call appends its solid-state letters again, so two calls on one inventory with a single SSD
// give "DD" whether checks are on or off.
TEST_F(DriveChecks, SolidStateListGrowsOnEveryRun) {
  prefix_.WriteMachine(Machine({RotatingC(), Ssd('D', 10 * GiB)}));
  base::DiskInventory inventory;
  base::FindBestSsdDrive(inventory, true);
  base::FindBestSsdDrive(inventory, false);
  EXPECT_EQ(std::string(inventory.solid_state_letters.begin(), inventory.solid_state_letters.end()), "DD");
}

// On equal bytes the later letter wins, D over C at 40 GiB, and USB or exFAT drives are skipped. B
// is never counted, even as a 900 GiB NTFS SSD. When nothing qualifies the result is C with 0
// bytes, not an empty letter.
TEST_F(DriveChecks, LargestFreeDrive) {
  struct Case {
    const char* name;
    std::string machine;
    char letter;
    std::uint64_t bytes;
  } cases[] = {
      {"rotating C only", Machine({RotatingC(30 * GiB)}), 'C', 30 * GiB},
      {"equal space goes to the later letter", Machine({RotatingC(40 * GiB), Ssd('D', 40 * GiB)}), 'D', 40 * GiB},
      {"more space wins", Machine({RotatingC(90 * GiB), Ssd('D', 40 * GiB)}), 'C', 90 * GiB},
      {"usb skipped", Machine({RotatingC(10 * GiB), Ssd('D', 400 * GiB, "NTFS", "USB")}), 'C', 10 * GiB},
      {"exFAT skipped", Machine({RotatingC(10 * GiB), Ssd('D', 400 * GiB, "exFAT")}), 'C', 10 * GiB},
      {"FAT32 C and nothing else: none qualifies", Machine({Drive('C', R"("file_system":"FAT32","free_bytes":5)")}),
       'C', 0},
      {"A and B never count", Machine({Drive('C', R"("file_system":"FAT32")"), Ssd('B', 900 * GiB)}), 'C', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefix_.WriteMachine(c.machine);
    const auto best = base::FindLargestFreeDrive();
    EXPECT_EQ(best.letter, c.letter);
    EXPECT_EQ(best.free_bytes, c.bytes);
  }
}

// The NTFS/ReFS test accepts "refs" in lower case but not a longer name such as NTFSX. A lowercase
// drive letter still finds its file system but counts as neither USB nor NTFS/ReFS. An unknown
// letter or a digit gives nullopt and false.
TEST_F(DriveChecks, VolumeQueries) {
  prefix_.WriteMachine(Machine({RotatingC(), Ssd('D', GiB, "refs"), Ssd('E', GiB, "exFAT", "USB"),
                                Ssd('F', GiB, "NTFSX")}));
  struct Case {
    char letter;
    bool usb, ntfs_or_refs;
    std::optional<std::string> fs;
  } cases[] = {
      {'C', false, true, "NTFS"},  {'D', false, true, "refs"},   {'E', true, false, "exFAT"},
      {'F', false, false, "NTFSX"}, {'d', false, false, "refs"}, {'Q', false, false, std::nullopt},
      {'1', false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    EXPECT_EQ(base::IsUsbDrive(c.letter), c.usb);
    EXPECT_EQ(base::IsNtfsOrRefsDrive(c.letter), c.ntfs_or_refs);
    EXPECT_EQ(base::GetVolumeFileSystem(c.letter), c.fs);
  }
}

// Each check writes vantrel_temp.txt in the drive root, so it must be gone afterwards; a letter
// with no drive is never writable.
TEST_F(DriveChecks, WritableRootGetsItsTestFileRemoved) {
  prefix_.WriteMachine(Machine({RotatingC(), Ssd('D', GiB)}));
  EXPECT_TRUE(base::IsDriveWritable('C'));
  EXPECT_TRUE(base::IsDriveWritable('D'));
  EXPECT_FALSE(std::filesystem::exists(platform::DriveFolder('D') / "vantrel_temp.txt"));
  EXPECT_FALSE(base::IsDriveWritable('Q'));  // no such drive
}

TEST_F(DriveChecks, ReadOnlyRootIsNotWritableAndGetsNoFile) {
  prefix_.WriteMachine(Machine({RotatingC(), Ssd('D', GiB)}));
  const auto root = platform::DriveFolder('D');
  // Mode 0555 leaves the root readable but not writable for its owner.
  ASSERT_EQ(::chmod(root.c_str(), 0555), 0);
  EXPECT_FALSE(base::IsDriveWritable('D'));
  // An empty root proves that the failed probe left no file behind.
  EXPECT_TRUE(std::filesystem::is_empty(root));
  // Read-only drives also drop out of the largest-free choice.
  ASSERT_EQ(::chmod(platform::DriveFolder('C').c_str(), 0555), 0);
  // With both roots read-only, nothing qualifies and the C with 0 bytes fallback comes back.
  const auto best = base::FindLargestFreeDrive();
  EXPECT_EQ(best.letter, 'C');
  EXPECT_EQ(best.free_bytes, 0u);
}

// A symlink already standing at the probe file's name must make the drive count as not writable
// and leave the file it points to unchanged.
TEST_F(DriveChecks, PlantedLinkIsNotFollowed) {
  prefix_.WriteMachine(Machine({RotatingC()}));
  const auto victim = prefix_.root() / "victim.txt";
  std::ofstream(victim) << "keep me";
  std::filesystem::create_symlink(victim, platform::DriveFolder('C') / "vantrel_temp.txt");
  EXPECT_FALSE(base::IsDriveWritable('C'));
  EXPECT_EQ(support::ReadFile(victim), "keep me");
}

TEST_F(DriveChecks, MissingDriveFolderIsNotWritable) {
  prefix_.WriteMachine(Machine({RotatingC(), Ssd('D', GiB)}));
  std::filesystem::remove_all(platform::DriveFolder('D'));
  EXPECT_FALSE(base::IsDriveWritable('D'));
}

// An unparsable machine.json still yields one disk holding only C, and the largest-free choice is
// then C.
TEST_F(DriveChecks, MalformedMachineDescriptionFallsBackToHostDrive) {
  std::ofstream(prefix_.root() / "machine.json") << "{ not json";
  base::DiskInventory inventory;
  ASSERT_EQ(inventory.disks.size(), 1u);
  EXPECT_EQ(inventory.disks.begin()->second, std::vector<char>{'C'});
  EXPECT_EQ(base::FindLargestFreeDrive().letter, 'C');
}

// A fast drive is recommended only with more than 20 GiB free: D at 21 GiB is, while D at 20.5 GiB
// stays listed as fast but recommends nothing. In the rows the data folder goes to the drive with
// the most free space: C at 100 GiB in the first row, E at 60,000,000,000 bytes (about 55.9 GiB)
// in the second. Without a recommendation the install folder follows it as well. USB or exFAT SSDs
// are never fast, and when nothing qualifies both folders fall back to C.
TEST_F(DriveChecks, InstallLocationRules) {
  struct Case {
    const char* name;
    std::string machine;
    char recommended;
    std::string fast;
    std::string install, data;
  } cases[] = {
      {"fast disk above 20 GiB", Machine({RotatingC(100 * GiB), Ssd('D', 21 * GiB)}), 'D', "D",
       "D:\\Program Files\\Morlune\\Vantrel", "C:\\VantrelData"},
      {"fast disk at 20 GiB falls back to most free space",
       Machine({RotatingC(10 * GiB), Ssd('D', 20 * GiB + GiB / 2), Drive('E', R"("free_bytes":60000000000)")}), 0,
       "D", "E:\\Program Files\\Morlune\\Vantrel", "E:\\VantrelData"},
      {"usb fast disk is never fast", Machine({RotatingC(10 * GiB), Ssd('D', 300 * GiB, "NTFS", "USB")}), 0, "",
       "C:\\Program Files\\Morlune\\Vantrel", "C:\\VantrelData"},
      {"exFAT fast disk is never fast", Machine({RotatingC(10 * GiB), Ssd('D', 300 * GiB, "exFAT")}), 0, "",
       "C:\\Program Files\\Morlune\\Vantrel", "C:\\VantrelData"},
      {"no drive qualifies", Machine({Drive('C', R"("file_system":"FAT32")")}), 0, "",
       "C:\\Program Files\\Morlune\\Vantrel", "C:\\VantrelData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefix_.WriteMachine(c.machine);
    const auto location = base::ChooseInstallLocation();
    EXPECT_EQ(location.recommended_drive, c.recommended);
    EXPECT_EQ(std::string(location.fast_drives.begin(), location.fast_drives.end()), c.fast);
    EXPECT_EQ(location.install_directory, c.install);
    EXPECT_EQ(location.data_directory, c.data);
    // The download folder is the data folder with \Component appended, in every row.
    EXPECT_EQ(location.download_directory, c.data + "\\Component");
  }
}

}  // namespace
