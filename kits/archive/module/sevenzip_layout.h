#pragma once
// The layout of a 7z archive, read from its headers without libarchive: where each
// folder's packed stream lies, and which entry takes which bytes of it. Only the shape
// the parallel extraction handles is accepted: every folder a single LZMA2 coder over one
// packed stream, and every entry a regular file or a folder. Anything else (other coders,
// encryption, links, anti-items, damaged or odd headers) gives nullopt, and libarchive
// reads the archive instead, with its own checks and errors.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel_archive::sevenzip {

struct Folder {
  uint64_t pack_offset = 0;  // from the start of the archive file
  uint64_t pack_size = 0;
  uint64_t unpack_size = 0;
  uint32_t dictionary_size = 0;  // from the LZMA2 coder's property byte
};

struct FileTime {
  int64_t seconds = 0;  // since 1970
  long nanoseconds = 0;
};

struct Entry {
  std::string name;  // UTF-8, as stored ('/'-separated)
  bool is_folder = false;
  mode_t permissions = 0644;  // 07777 bits at most; the caller masks what it keeps
  size_t folder = 0;          // for entries with data: which folder, and where in it
  uint64_t offset = 0;
  uint64_t size = 0;
  std::optional<uint32_t> crc;
  std::optional<FileTime> modified;
  std::optional<FileTime> accessed;
};

struct Layout {
  std::vector<Folder> folders;
  std::vector<Entry> entries;
};

// Reads the layout of the archive open as fd (file_size bytes long).
std::optional<Layout> ReadLayout(int fd, uint64_t file_size);

}  // namespace vantrel_archive::sevenzip
