#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace testbed {

// Where the bytes of a response body come from. Files are read piece by piece so a
// large file never sits in memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t size() const = 0;
  // Copies up to `length` bytes from `offset` into `out`; the count read, 0 at the end,
  // -1 on a read error.
  virtual int64_t Read(uint64_t offset, char* out, size_t length) = 0;
};

std::shared_ptr<BodySource> TextBody(std::string text);
std::shared_ptr<BodySource> FillerBody(uint64_t size);
// Opens the file now, so a later replacement of the file does not change this body.
// nullptr when it cannot be opened or is not a regular file.
std::shared_ptr<BodySource> OpenFileBody(const std::filesystem::path& path);

}  // namespace testbed
