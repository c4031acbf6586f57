/*
 * Builds a zip archive wholly in memory with libarchive and returns its bytes. libarchive writes
 * through a callback that appends each block to the local vector, and each map entry becomes one
 * regular file with mode 0644, written in the map's key order.
 */
#pragma once
// Builds a zip in memory from named entries (libarchive), for skin tests.

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

inline std::vector<std::uint8_t> BuildZip(const std::map<std::string, std::string>& entries) {
  std::vector<std::uint8_t> out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // One byte per last block, so the final block is not padded out to the block size and the vector
  // ends where the archive does.
  archive_write_set_bytes_in_last_block(a, 1);
  auto write = [](struct archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
    auto* sink = static_cast<std::vector<std::uint8_t>*>(data);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    sink->insert(sink->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
  };
  archive_write_open(a, &out, nullptr, write, nullptr);
  for (const auto& [name, data] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace support
