#pragma once
// Positioned reads of the archive, which several threads read at once.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vantrel_archive {

// Reads exactly size bytes at offset; false on an error or when the file ends first
// (errno is 0 then).
inline bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vantrel_archive
