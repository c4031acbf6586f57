#pragma once
// A folder whose entries can be neither removed nor added while this object lives:
// immutable as root (who ignores modes), read-only (0555) for anyone else. Undone with
// its scope. locked() says whether it worked on this file system; tests skip when not.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/files.h"

namespace support {

class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() == 0) {
      immutable_ = SetImmutable(true);
    } else {
      read_only_ = ::chmod(folder_.c_str(), 0555) == 0;
    }
    // Proof by trying: a file cannot be made inside.
    const std::filesystem::path probe = folder_ / ".locked-probe";
    locked_ = (immutable_ || read_only_) && !WriteFile(probe, "x");
    std::error_code ec;
    if (!locked_) std::filesystem::remove(probe, ec);
  }
  ~LockedFolder() {
    if (immutable_) SetImmutable(false);
    if (read_only_) ::chmod(folder_.c_str(), 0755);
  }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;

  bool locked() const { return locked_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  bool immutable_ = false;
  bool read_only_ = false;
  bool locked_ = false;
};

}  // namespace support
