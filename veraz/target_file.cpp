#include "veraz/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace veraz {

namespace {

bool CreateParentFolders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  return true;
}

bool PreallocateWithDescriptor(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Drop whatever an earlier plan left, then reserve the blocks for the new size.
  bool ok = ::ftruncate(fd, 0) == 0;
  if (ok && size > 0) {
    if (::fallocate(fd, 0, 0, size) != 0) {
      // Some file systems cannot reserve; a sparse file of the right length still works.
      ok = (errno == EOPNOTSUPP || errno == ENOSYS) && ::ftruncate(fd, size) == 0;
    }
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool PreallocateWithStream(const std::string& path, int64_t size) {
  std::FILE* stream = std::fopen(path.c_str(), "wb+");
  if (stream == nullptr) return false;
  bool ok = true;
  if (size > 0) {
    ok = ::fseeko(stream, static_cast<off_t>(size - 1), SEEK_SET) == 0 && std::fputc(0, stream) != EOF &&
         std::fflush(stream) == 0;
  }
  std::fclose(stream);
  if (!ok) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size == size;
}

}  // namespace

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (size < 0) size = 0;
  if (!CreateParentFolders(path)) return false;
  if (PreallocateWithDescriptor(path, size)) return true;
  return PreallocateWithStream(path, size);
}

TargetFile::~TargetFile() { close(); }

bool TargetFile::open() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return true;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  return fd_ >= 0;
}

bool TargetFile::is_open() const { return fd_ >= 0; }

int64_t TargetFile::write(int64_t offset, const char* data, int64_t size) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || data == nullptr || size <= 0 || offset < 0) return 0;
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, data + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TargetFile::size() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void TargetFile::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace veraz
