/*
 * Replaces a file atomically. AtomicFileWriter opens a uniquely named temporary file beside the
 * target, takes writes, then on Commit syncs, closes and renames it over the target and syncs the
 * folder. It keeps only the first error, with its errno, and any failure, or destruction without
 * Commit, unlinks the temporary file. RemoveLeftoverTemporaries deletes files whose names follow
 * the same temporary pattern, and WriteFileAtomically does the whole write, returning 0 or an
 * errno value.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string Errno() { return std::strerror(errno); }

constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kTagDigits = 8;

// For "config.json" the prefix is ".config.json.tmp-", followed by the hex tag, e.g.
// ".config.json.tmp-0000002a".
std::string TemporaryPrefix(const fs::path& target) { return "." + target.filename().string() + kTemporaryMark; }

// The folder `target` is in; "." for a bare name.
fs::path FolderOf(const fs::path& target) { return target.parent_path().empty() ? fs::path(".") : target.parent_path(); }

// Creates a fresh file beside `target`; O_EXCL and O_NOFOLLOW refuse whatever is there.
int CreateTemporary(const fs::path& target, mode_t mode, fs::path* temp) {
  const fs::path folder = FolderOf(target);
  // Only a name collision (EEXIST) leads to another attempt; any other open error is returned at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned int tag = 0;
    // If getrandom fails, the tag is mixed with the pid plus the attempt number, so each retry
    // tries a different name.
    if (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) tag ^= static_cast<unsigned>(getpid()) + attempt;
    char suffix[24];
    // The tag is zero-padded to kTagDigits hex digits, which is the exact length
    // RemoveLeftoverTemporaries looks for.
    std::snprintf(suffix, sizeof suffix, "%0*x", static_cast<int>(kTagDigits), tag);
    const fs::path candidate = folder / (TemporaryPrefix(target) + suffix);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // The permission bits as asked, whatever the umask.
      if (fchmod(fd, mode) != 0) {
        // errno is saved so the caller reports the fchmod failure, not an error from close or
        // unlink.
        const int saved = errno;
        close(fd);
        unlink(candidate.c_str());
        errno = saved;
        return -1;
      }
      *temp = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  // After 16 collisions the call fails with EEXIST.
  errno = EEXIST;
  return -1;
}

bool SyncFolder(const fs::path& target) {
  const fs::path folder = FolderOf(target);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path target, mode_t mode) : target_(std::move(target)) {
  fd_ = CreateTemporary(target_, mode, &temp_);
  if (fd_ < 0) {
    // errno is captured before the message is built.
    error_number_ = errno;
    error_ = "cannot create a temporary file beside " + target_.string() + ": " + Errno();
  }
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Fail(const std::string& what) {
  // Only the first failure is recorded; an errno of 0 is stored as EIO.
  if (error_.empty()) {
    error_number_ = errno != 0 ? errno : EIO;
    error_ = what;
  }
  Discard();
}

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Commit clears temp_ after the rename, so a later Discard never unlinks the target.
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

bool AtomicFileWriter::Write(std::string_view bytes) {
  if (!ok()) return false;
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    // EINTR is retried. A write of zero bytes counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("cannot write " + temp_.string() + ": " + Errno());
      return false;
    }
    // Partial writes keep going with the rest of the bytes.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (!ok()) return false;
  // Data is synced before the rename, so the name never points at unsynced content.
  if (fsync(fd_) != 0) {
    Fail("cannot sync " + temp_.string() + ": " + Errno());
    return false;
  }
  const int fd = fd_;
  // fd_ is cleared before close, so Fail's Discard does not close the descriptor again when close
  // fails.
  fd_ = -1;
  if (close(fd) != 0) {
    Fail("cannot close " + temp_.string() + ": " + Errno());
    return false;
  }
  // The rename happens within one folder. If it fails, Fail unlinks the temporary file and the
  // target is left untouched.
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    Fail("cannot replace " + target_.string() + ": " + Errno());
    return false;
  }
  temp_.clear();
  // The new content is in place; a folder that cannot be synced only weakens durability.
  SyncFolder(target_);
  return true;
}

void RemoveLeftoverTemporaries(const fs::path& target) {
  const fs::path folder = FolderOf(target);
  const std::string prefix = TemporaryPrefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only names exactly as long as the prefix plus kTagDigits, starting with the prefix and
    // ending in hex digits, are removed.
    if (name.size() != prefix.size() + kTagDigits || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; })) {
      continue;
    }
    // A link is removed as a link; a folder of that name is no temporary file of ours.
    std::error_code kind;
    // Only regular files and symlinks are unlinked.
    if (it->is_symlink(kind) || it->is_regular_file(kind)) unlink(it->path().c_str());
  }
}

int WriteFileAtomically(const fs::path& target, std::string_view bytes, std::string* error, mode_t mode) {
  AtomicFileWriter writer(target, mode);
  if (writer.Write(bytes) && writer.Commit()) return 0;
  if (error) *error = writer.error();
  // Returns 0 on success, otherwise the recorded errno, with EIO when none was kept.
  return writer.error_number() != 0 ? writer.error_number() : EIO;
}

}  // namespace platform
