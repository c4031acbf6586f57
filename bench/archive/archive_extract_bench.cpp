// archive_extract_bench <module> <archive.7z> <folder>: loads the archive-library module
// the way the installer does and extracts one archive with it. Exit code 0 on success.

#include <cstdio>

#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <module> <archive.7z> <folder>\n", argv[0]);
    return 2;
  }
  archive_kit::Bit7zLibrary library(argv[1]);
  if (!library.IsLoaded()) {
    std::fprintf(stderr, "%s\n", library.LoadResult().message.c_str());
    return 1;
  }
  archive_kit::ArchiveResult result = archive_kit::ArchiveExtractor(library).Extract(argv[2], argv[3]);
  if (!result.Ok()) {
    std::fprintf(stderr, "extract file fail, error code: %d, error message: %s\n", result.code,
                 result.message.c_str());
    return 1;
  }
  return 0;
}
