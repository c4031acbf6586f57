#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "platform/named_objects.h"

namespace platform {
namespace {

constexpr std::string_view kSuffix = ".mutex";

struct HeldMutexes {
  std::mutex lock;
  std::map<std::string, int> fds;  // key: "g:" or "l:" plus the bare name
};

HeldMutexes& Held() {
  static HeldMutexes held;
  return held;
}

std::string MapKey(const ObjectName& object) {
  return (object.global ? "g:" : "l:") + object.name;
}

// Opens (creating when missing) the lock file of a mutex; -1 on failure.
int OpenLockFile(const ObjectName& object, bool create) {
  const std::string file = ObjectFileName(object.name, kSuffix);
  if (file.empty()) return -1;
  const auto folder = NamedObjectFolder(object.global);
  if (!folder) return -1;
  // O_NOFOLLOW and O_NONBLOCK: a symlink or a FIFO planted in the shared global folder
  // must neither redirect us nor block the open.
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  const int fd = open((*folder / file).c_str(), flags, object.global ? 0666 : 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (object.global && st.st_uid == geteuid() && (st.st_mode & 0777) != 0666) fchmod(fd, 0666);
  return fd;
}

int Flock(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Holders keep LOCK_EX; a probe takes LOCK_SH for a moment. So a free shared lock means
// no holder exists.
bool HeldElsewhere(int fd) {
  if (Flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  Flock(fd, LOCK_UN);
  return false;
}

// A handle without ownership is a read lock on the file's first byte, an open-file-
// description lock, which flock never sees; F_OFD_GETLK tests for one without taking it,
// so probes never disturb each other.
bool HandlesElsewhere(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool TakeHandle(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

MutexResult Create(std::string_view name, bool keep_handle) {
  const ObjectName object = SplitObjectName(name);
  const std::string key = MapKey(object);
  HeldMutexes& held = Held();
  std::lock_guard guard(held.lock);
  if (held.fds.count(key)) return MutexResult::AlreadyExists;

  const int fd = OpenLockFile(object, true);
  if (fd < 0) return MutexResult::Failed;
  const auto exists = [&] {
    if (keep_handle && TakeHandle(fd)) {
      held.fds.emplace(key, fd);
    } else {
      close(fd);
    }
    return MutexResult::AlreadyExists;
  };
  // A failed exclusive lock is either a holder (exclusive) or a passing probe (shared).
  // Only a holder blocks a shared lock too; a probe goes away, so try again.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody owns it, but handles keep it in existence.
      if (HandlesElsewhere(fd)) {
        Flock(fd, LOCK_UN);
        return exists();
      }
      held.fds.emplace(key, fd);
      return MutexResult::Created;
    }
    if (errno != EWOULDBLOCK) break;
    if (Flock(fd, LOCK_SH | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return exists();
      close(fd);
      return MutexResult::Failed;
    }
    Flock(fd, LOCK_UN);
    const timespec pause{0, 500 * 1000};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return MutexResult::Failed;
}

}  // namespace

bool NamedMutexExists(std::string_view name) {
  const ObjectName object = SplitObjectName(name);
  {
    HeldMutexes& held = Held();
    std::lock_guard guard(held.lock);
    if (held.fds.count(MapKey(object))) return true;
  }
  const int fd = OpenLockFile(object, false);
  if (fd < 0) return false;
  const bool exists = HeldElsewhere(fd) || HandlesElsewhere(fd);
  close(fd);
  return exists;
}

MutexResult CreateNamedMutex(std::string_view name) { return Create(name, false); }

MutexResult CreateOrOpenNamedMutex(std::string_view name) { return Create(name, true); }

bool ReleaseNamedMutex(std::string_view name) {
  const std::string key = MapKey(SplitObjectName(name));
  HeldMutexes& held = Held();
  std::lock_guard guard(held.lock);
  const auto it = held.fds.find(key);
  if (it == held.fds.end()) return false;
  close(it->second);  // closing the only descriptor drops the flock
  held.fds.erase(it);
  return true;
}

void ReleaseAllNamedMutexes() {
  HeldMutexes& held = Held();
  std::lock_guard guard(held.lock);
  for (const auto& [key, fd] : held.fds) close(fd);
  held.fds.clear();
}

std::string NamedMutexFileName(std::string_view name) {
  return ObjectFileName(SplitObjectName(name).name, kSuffix);
}

}  // namespace platform
