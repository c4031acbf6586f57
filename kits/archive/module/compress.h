#pragma once

#include <stddef.h>

#include "kits/archive/module/outcome.h"

namespace vantrel_archive {

// Writes a 7z archive of the items to a temporary file beside archive_path and renames it
// into place only when complete.
Outcome CompressArchive(const vantrel_archive_item* items, size_t count,
                        const char* archive_path);

}  // namespace vantrel_archive
