#include "platform/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::optional<UserAccount> LookUpUser(uid_t uid) {
  // getpwuid hands out one static entry for the whole process; the _r form fills ours.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || !found) return std::nullopt;
  UserAccount account;
  account.name = found->pw_name ? found->pw_name : "";
  account.home = found->pw_dir ? found->pw_dir : "";
  account.gid = found->pw_gid;
  return account;
}

}  // namespace platform
