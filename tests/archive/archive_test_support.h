#pragma once
// Shared pieces of the archive tests: a scratch folder per test, small file helpers, and
// a writer of raw 7z archives that goes straight to libarchive, so tests can build the
// archives our own compressor refuses to make.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace archive_test {

// The module built next to these tests.
inline const char* ModulePath() { return VANTREL_TEST_ARCHIVE_MODULE; }

class ScratchFolder : public support::TempFolder {
 public:
  ScratchFolder() : TempFolder("archive-test") {}
};

// Throws when the file cannot be written, so a broken fixture cannot pass for a test result.
void WriteFile(const std::filesystem::path& path, const std::string& data, mode_t mode = 0644);
using support::ReadFile;
// Bytes that do not compress, from a fixed seed.
std::string NoiseBytes(size_t size, unsigned seed);
// Every path below root (relative, sorted), folders included.
std::vector<std::string> ListTree(const std::filesystem::path& root);

struct RawEntry {
  std::string name;
  mode_t type = S_IFREG;  // S_IFREG, S_IFDIR, S_IFLNK, S_IFIFO, ...
  mode_t perm = 0644;
  std::string data;        // file contents
  std::string link;        // symlink target
};
// A 7z archive holding the entries exactly as given (names are not checked).
void WriteRaw7z(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

}  // namespace archive_test
