#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace veraz {

// Creates the file (and its missing folders) with exactly `size` bytes reserved on disk,
// so that slices can write at fixed offsets without growing it. A symbolic link, or
// anything but a regular file, at `path` is refused (ELOOP, EINVAL), never followed.
// Returns false and leaves errno set when that fails.
bool CreateFixedSizeFile(const std::string& path, int64_t size);

// The temporary file every slice writes into. Writes are positional, so slices never
// fight over a shared file position; the mutex keeps the digest from reading while a
// write is under way.
class TargetFile {
 public:
  explicit TargetFile(std::string path) : path_(std::move(path)) {}
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  const std::string& path() const { return path_; }
  std::mutex& mutex() { return mutex_; }

  // Opens the existing regular file for reading and writing; a link there is refused.
  bool open();
  bool is_open() const;
  // Writes `size` bytes at `offset`; returns how many were written.
  int64_t write(int64_t offset, const char* data, int64_t size);
  // Reads up to `size` bytes at `offset`; returns how many were read (-1 on an error).
  int64_t read(int64_t offset, char* out, int64_t size);
  // Current length of the open file, -1 when it is not open.
  int64_t size();
  void close();

 private:
  std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace veraz
