#pragma once
// Extraction of 7z archives whose folders are LZMA2 streams cut into independent blocks,
// as multi-threaded packers write them: the blocks are decoded on several threads at once
// and written straight into their files. Archives of any other shape are left to the
// libarchive extraction.

#include <optional>
#include <string>

#include "kits/archive/module/outcome.h"

namespace vantrel_archive {

// Extracts the archive into root (an existing folder, given by its real path; "" for
// "/"). nullopt when the archive is not one this path handles; nothing has been written
// then.
std::optional<Outcome> ExtractInParallel(const std::string& archive_path,
                                         const std::string& root);

}  // namespace vantrel_archive
