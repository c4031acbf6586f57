#pragma once
// Waiting for files that another writer (a download, a setup, the archive library) is
// expected to leave on disk.

#include <string>
#include <vector>

namespace config {
class GlobalConfig;
}

namespace impl {

// Up to 5 rounds of a 1 s pause (scaled), then a last look. True when every path (a
// Windows path of the prefix) exists as anything. Otherwise sets error code 9 and logs
// "file not found, <file name>" for the first missing one.
bool WaitForFileLanded(config::GlobalConfig& config, const std::vector<std::string>& paths);

// The part after the last backslash or slash.
std::string WindowsFileName(const std::string& path);

}  // namespace impl
