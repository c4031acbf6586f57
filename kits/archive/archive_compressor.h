#pragma once
// Creates 7z archives through a loaded archive library. Paths are host paths.

#include <string>
#include <vector>

#include "kits/archive/archive_result.h"
#include "kits/archive/bit7z_library.h"

namespace archive_kit {

class ArchiveCompressor {
 public:
  explicit ArchiveCompressor(const Bit7zLibrary& library) : library_(library) {}

  // Each item under its own name (relative, '/'-separated). The archive replaces an
  // existing file only once it is complete.
  ArchiveResult Compress(const std::vector<ArchiveItem>& items,
                         const std::string& archive_path) const;

  // Each file at the archive's root under its own file name.
  ArchiveResult CompressFiles(const std::vector<std::string>& files,
                              const std::string& archive_path) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace archive_kit
