#pragma once
// The outcome of a call into the archive library: its error code (0 for success, the
// module's codes of archive_abi.h, or a loader code below) and its message.

#include <string>

#include "kits/archive/archive_abi.h"

namespace archive_kit {

// Codes of the loader itself, above the module's own range.
inline constexpr int kLibraryLoadFailed = 100;  // dlopen failed (missing or bad file)
inline constexpr int kLibraryEntryMissing = 101;  // an entry point is not exported
inline constexpr int kLibraryAbiMismatch = 102;  // built for another interface version

struct ArchiveResult {
  int code = VANTREL_ARCHIVE_OK;
  std::string message;

  bool Ok() const { return code == VANTREL_ARCHIVE_OK; }
};

// A file to compress: where it is on disk and its name inside the archive.
struct ArchiveItem {
  std::string source_path;
  std::string name_in_archive;
};

}  // namespace archive_kit
