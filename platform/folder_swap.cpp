#include "platform/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace platform {

bool SwapInFolder(const std::filesystem::path& replacement, const std::filesystem::path& target, std::string* error) {
  struct stat st {};
  const bool exists = lstat(target.c_str(), &st) == 0;
  const int done = exists ? renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
                          : renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (done == 0) return true;
  if (error) {
    *error = "cannot move " + replacement.string() + " to " + target.string() + ": " +
             std::generic_category().message(errno);
  }
  return false;
}

}  // namespace platform
