#pragma once
// Extracts 7z archives through a loaded archive library. Paths are host paths.

#include <string>

#include "kits/archive/archive_result.h"
#include "kits/archive/bit7z_library.h"

namespace archive_kit {

class ArchiveExtractor {
 public:
  explicit ArchiveExtractor(const Bit7zLibrary& library) : library_(library) {}

  // Extracts every entry into folder (created when missing). Fails, with the library's
  // code and message, on a damaged archive and on any entry that would land outside.
  ArchiveResult Extract(const std::string& archive_path, const std::string& folder) const {
    return library_.Extract(archive_path, folder);
  }

 private:
  const Bit7zLibrary& library_;
};

}  // namespace archive_kit
