/*
 * Picks the default install, data and download directories. The install drive is the best
 * solid-state drive when it has more than 20 GiB free, else the drive with the most free space,
 * which always holds the data directory.
 */
#include "common/base/install_location.h"

#include <fmt/format.h>

#include "common/base/drive_checks.h"

namespace base {

InstallLocation ChooseInstallLocation() {
  InstallLocation out;
  DiskInventory inventory;
  const auto fast = FindBestSsdDrive(inventory, true);
  for (char letter : inventory.solid_state_letters) {
    if (!IsUsbDrive(letter) && IsNtfsOrRefsDrive(letter)) out.fast_drives.push_back(letter);
  }
  const LargestFreeDrive largest = FindLargestFreeDrive();
  char install_drive = largest.letter;
  // With 20 GiB free or less, or no solid-state drive found, recommended_drive stays 0.
  if (fast && fast->free_gib > 20) {
    install_drive = fast->letter;
    out.recommended_drive = fast->letter;
  }
  out.install_directory = fmt::format("{}:\\Program Files\\{}\\{}", install_drive, "Morlune", "Vantrel");
  out.data_directory = fmt::format("{}:\\{}", largest.letter, "VantrelData");
  out.download_directory = out.data_directory + "\\Component";
  return out;
}

}  // namespace base
