/*
 * Supplies response bodies through one read-at-offset interface. A body is either text held in
 * memory, a run of 'x' bytes of any size that takes no memory, or an open file descriptor. Each
 * Read clamps to the remaining size and returns 0 past the end.
 */
#include "testbed/server/body_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testbed {
namespace {

class TextSource : public BodySource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  uint64_t size() const override { return text_.size(); }
  int64_t Read(uint64_t offset, char* out, size_t length) override {
    if (offset >= text_.size()) return 0;
    size_t n = std::min<uint64_t>(length, text_.size() - offset);
    std::memcpy(out, text_.data() + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  std::string text_;
};

class FillerSource : public BodySource {
 public:
  // No bytes are stored; any size costs nothing until read.
  explicit FillerSource(uint64_t size) : size_(size) {}
  uint64_t size() const override { return size_; }
  int64_t Read(uint64_t offset, char* out, size_t length) override {
    if (offset >= size_) return 0;
    size_t n = std::min<uint64_t>(length, size_ - offset);
    std::memset(out, 'x', n);
    return static_cast<int64_t>(n);
  }

 private:
  uint64_t size_;
};

class FileSource : public BodySource {
 public:
  // Takes ownership of fd and closes it on destruction. The size is fixed from fstat at open.
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t size() const override { return size_; }
  int64_t Read(uint64_t offset, char* out, size_t length) override {
    if (offset >= size_) return 0;
    size_t n = std::min<uint64_t>(length, size_ - offset);
    for (;;) {
      // pread leaves the file offset alone, so reads at different offsets share no position. A
      // file that shrank since open gives a short read or 0.
      ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

std::shared_ptr<BodySource> TextBody(std::string text) {
  return std::make_shared<TextSource>(std::move(text));
}

std::shared_ptr<BodySource> FillerBody(uint64_t size) {
  return std::make_shared<FillerSource>(size);
}

std::shared_ptr<BodySource> OpenFileBody(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only regular files pass, so st_size is the body length.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace testbed
