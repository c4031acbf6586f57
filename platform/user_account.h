#pragma once
// The password database's entry of a user, read safely from any thread.

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

struct UserAccount {
  std::string name;
  std::string home;
  gid_t gid = 0;
};

// nullopt when the user has no entry.
std::optional<UserAccount> LookUpUser(uid_t uid);

}  // namespace platform
