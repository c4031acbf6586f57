#pragma once
// Child-process plumbing shared by the launch functions and the system stores: start a
// program with an exact argv, wait with or without a limit, and reap children nobody
// waits for.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SpawnUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

struct SpawnRequest {
  std::filesystem::path program;  // host path, used as given
  std::vector<std::string> argv;  // argv[0] included
  std::optional<std::filesystem::path> working_folder;
  std::optional<SpawnUser> user;                   // run the child as this user
  std::optional<std::filesystem::path> stdout_file;  // created/truncated, mode 0600
  std::optional<std::filesystem::path> stdin_file;   // read from the start; links refused
};

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;  // a Windows-style code (see process.h) when pid is -1
};

SpawnResult Spawn(const SpawnRequest& request);

// Waits for a child of this process. timeout_ms < 0: without limit. The exit code as in
// process.h, or kStillActive when the time ran out (the child is then handed to the
// reaper).
int WaitForChild(pid_t pid, int timeout_ms);

// Remembers a child nobody waits for; finished ones are collected on later launches.
void ForgetChild(pid_t pid);
void ReapForgottenChildren();

// errno after a failed start -> Windows-style code.
int StartErrorCode(int error_number);

}  // namespace platform
