/*
 * Forwards compression to the loaded library, either with names chosen by the caller or naming
 * each file after its last path component.
 */
#include "kits/archive/archive_compressor.h"

#include <filesystem>

namespace archive_kit {

ArchiveResult ArchiveCompressor::Compress(const std::vector<ArchiveItem>& items,
                                          const std::string& archive_path) const {
  return library_.Compress(items, archive_path);
}

// A path ending in '/' has an empty file name, e.g. "/tmp/logs/" gives "", which CompressArchive
// refuses as an invalid name.
ArchiveResult ArchiveCompressor::CompressFiles(const std::vector<std::string>& files,
                                               const std::string& archive_path) const {
  std::vector<ArchiveItem> items;
  items.reserve(files.size());
  for (const std::string& file : files)
    items.push_back({file, std::filesystem::path(file).filename().string()});
  return library_.Compress(items, archive_path);
}

}  // namespace archive_kit
