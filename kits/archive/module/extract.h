#pragma once

#include "kits/archive/module/outcome.h"

namespace vantrel_archive {

// Extracts a 7z archive into folder (created with its parents when missing). The first
// entry that fails or is refused ends the extraction with that entry's error.
Outcome ExtractArchive(const char* archive_path, const char* folder);

}  // namespace vantrel_archive
