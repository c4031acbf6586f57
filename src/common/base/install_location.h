#pragma once
// The default install, data and download directories, chosen from the drives.

#include <string>
#include <vector>

namespace base {

struct InstallLocation {
  char recommended_drive = 0;    // a fast disk with more than 20 GiB free, else 0
  std::vector<char> fast_drives; // solid-state letters that are not USB and NTFS/ReFS
  std::string install_directory; // "<drive>:\Program Files\Morlune\Vantrel"
  std::string data_directory;    // "<largest free drive>:\VantrelData"
  std::string download_directory;// data directory + "\Component"
};

InstallLocation ChooseInstallLocation();

}  // namespace base
