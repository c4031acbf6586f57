#pragma once
// Shared pieces of the archive tests: a scratch folder per test, small file helpers, and
// raw 7z archives for the cases our own compressor refuses to make.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/raw_7z.h"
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
// The process umask as the kernel reports it; asking umask() itself would change it.
// Adds a test failure and gives 0 when the kernel does not say.
mode_t CurrentUmask();
// Every path below root (relative, sorted), folders included.
std::vector<std::string> ListTree(const std::filesystem::path& root);

using support::RawEntry;
using support::WriteRaw7z;

}  // namespace archive_test
