/*
 * Creates the fixed-size temporary file that downloads write into, and gives locked, positional
 * access to it. CreateFixedSizeFile makes missing folders, opens a regular file without following
 * a link, and sets its length. TargetFile then opens that existing file and serves reads and
 * writes at explicit offsets under its mutex until close or destruction releases the descriptor.
 */
#include "veraz/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace veraz {

namespace {

// A bare name such as "a.bin" has an empty parent, so nothing needs making. A failure's error code
// is copied into errno so callers can read it as they would after a failed system call.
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

// The descriptor of a regular file at `path`, created when missing; never through a link.
int OpenRegular(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  // O_NOFOLLOW refuses a final symbolic link. The fstat check then refuses any non-regular file
  // that open accepted, reporting EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool Preallocate(int fd, int64_t size) {
  // Drop whatever an earlier plan left, then reserve the blocks for the new size.
  if (::ftruncate(fd, 0) != 0) return false;
  // The file stays at zero length here because fallocate refuses a length of zero.
  if (size == 0) return true;
  if (::fallocate(fd, 0, 0, size) == 0) return true;
  // Some file systems cannot reserve; a sparse file of the right length still works.
  return (errno == EOPNOTSUPP || errno == ENOSYS) && ::ftruncate(fd, size) == 0;
}

}  // namespace

bool CreateFixedSizeFile(const std::string& path, int64_t size) {
  if (size < 0) size = 0;
  if (!CreateParentFolders(path)) return false;
  const int fd = OpenRegular(path, O_RDWR | O_CREAT);
  if (fd < 0) return false;
  const bool ok = Preallocate(fd, size);
  // close may overwrite errno, so the value left by preallocation is saved and restored for the
  // caller.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

TargetFile::~TargetFile() { close(); }

bool TargetFile::open() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return true;
  fd_ = OpenRegular(path_, O_RDWR);
  return fd_ >= 0;
}

bool TargetFile::is_open() const { return fd_ >= 0; }

int64_t TargetFile::write(int64_t offset, const char* data, int64_t size) {
  std::lock_guard lock(mutex_);
  // Bad arguments or a closed file give 0, not an error code; a count below size means pwrite
  // failed or wrote nothing.
  if (fd_ < 0 || data == nullptr || size <= 0 || offset < 0) return 0;
  int64_t done = 0;
  while (done < size) {
    // pwrite may write less than asked, so each pass resumes at offset + done, and EINTR is
    // retried without losing place.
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

int64_t TargetFile::read(int64_t offset, char* out, int64_t size) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || out == nullptr || size < 0 || offset < 0) return -1;
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A zero read is end of file, so the count falls below size when the range runs past the
    // file's end.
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
