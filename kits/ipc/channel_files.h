#pragma once
// Where the receivers of a channel live. Every receiver binds a socket file of its own,
// "<escaped name>@<pid>-<token>.chan", in the namespace folder of the prefix, so several
// processes (and several receivers in one process) can listen on one name at once; a
// sender delivers to each of them. The escaped name never holds '@', so the files of one
// name can never be mistaken for those of another.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc {

// "<escaped name>@"; empty when the name is empty or too long for a file name.
std::string ReceiverFilePrefix(std::string_view name);

// A fresh receiver file name for this process; empty when the name cannot be one.
std::string NewReceiverFileName(std::string_view name, pid_t pid, std::uint64_t token);

// The pid a receiver file name carries; nullopt for a name that is not a receiver file
// of `name`.
std::optional<pid_t> ReceiverPid(std::string_view file_name, std::string_view name);

// Receiver files of `name` in a folder (file names only, sorted).
std::vector<std::string> ListReceiverFiles(int folder_fd, std::string_view name);

}  // namespace ipc
