#pragma once
// Runs a program as a child process, without a shell, and waits for it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace support {

// Starts the program with these arguments (argv[0] is the program); its pid, or -1 when it
// could not start. A program named without a folder is looked up on PATH. `quiet` sends the
// child's output to /dev/null; `stdout_file`, when given, receives its standard output.
inline pid_t StartProgram(const std::filesystem::path& program, std::vector<std::string> args, bool quiet = false,
                          const std::filesystem::path& stdout_file = {}) {
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (quiet) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!stdout_file.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
  }
  pid_t pid = -1;
  const int started = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// Waits for the child; its exit code, or -1 when it did not exit normally.
inline int WaitExit(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Waits up to `limit` for the child; its exit code, or -1 when it did not exit normally
// in time (it is killed then, so a broken run fails instead of hanging).
inline int WaitExitWithin(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit code of the program, or -1 when it could not run or did not exit normally.
inline int RunProgram(const std::filesystem::path& program, std::vector<std::string> args, bool quiet = false) {
  return WaitExit(StartProgram(program, std::move(args), quiet));
}

}  // namespace support
