/*
 * Starts child processes and waits for them. Spawn first reaps children that were handed over
 * earlier. When argv is empty it uses the program path as argv[0]. It then builds the environment
 * and starts the child, through posix_spawn or, when a user is given, through fork and exec with a
 * change of credentials. WaitForChild either blocks or polls until a deadline; on timeout it puts
 * the pid on a mutex-guarded list that later Spawn calls drain with non-blocking waitpid. Start
 * failures come back as codes translated by StartErrorCode.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

// Pids handed over by WaitForChild after a timeout; every access holds g_forgotten_lock.
std::mutex g_forgotten_lock;
std::vector<pid_t> g_forgotten;

// A normal exit gives the exit status. Death by a signal gives kExitKilledBySignalBase plus the
// signal number, so SIGKILL (9) gives base + 9. Any other status gives the base alone.
int ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kExitKilledBySignalBase + WTERMSIG(status);
  return kExitKilledBySignalBase;
}

// Pointers into `strings`, ended by a null as exec expects. They stay valid only while `strings`
// lives and is not resized, so the caller must keep both vectors alive.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// When a user is given, the caller's HOME, USER and LOGNAME are dropped and replaced with that
// user's values; every other variable is copied unchanged.
std::vector<std::string> Environment(const std::optional<SpawnUser>& user) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (user && (entry.starts_with("HOME=") || entry.starts_with("USER=") ||
                 entry.starts_with("LOGNAME="))) {
      continue;
    }
    env.emplace_back(entry);
  }
  if (user) {
    env.push_back("HOME=" + user->home);
    env.push_back("USER=" + user->name);
    env.push_back("LOGNAME=" + user->name);
  }
  return env;
}

SpawnResult SpawnPosix(const SpawnRequest& request, std::vector<std::string>& argv,
                       std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  // The child starts with default signal handling and nothing blocked, whatever this
  // process set up, and inherits no descriptor beyond the standard three.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (request.stdout_file) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, request.stdout_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  if (request.stdin_file) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, request.stdin_file->c_str(), O_RDONLY | O_NOFOLLOW, 0);
  }
  if (request.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  auto args = CStrings(argv);
  auto envp = CStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, request.program.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself rather than setting errno, so rc is translated
  // directly.
  if (rc != 0) return {-1, StartErrorCode(rc)};
  return {pid, 0};
}

// fork and exec, for a child that must change its user first. Only async-signal-safe
// calls between fork and exec; an exec failure comes back through a CLOEXEC pipe.
SpawnResult SpawnAsUser(const SpawnRequest& request, std::vector<std::string>& argv,
                        std::vector<std::string>& env) {
  const SpawnUser& user = *request.user;
  // getgrouplist returns -1 when 64 entries are too few and sets count to the size it needs, so
  // one retry with that size follows. A second failure, or zero groups, falls back to the primary
  // group alone.
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) count = 0;
  }
  if (count <= 0) {
    groups.assign(1, user.gid);
    count = 1;
  }
  groups.resize(static_cast<std::size_t>(count));

  auto args = CStrings(argv);
  auto envp = CStrings(env);
  const std::string program = request.program.string();
  const std::string folder = request.working_folder ? request.working_folder->string() : std::string();
  const std::string out_file = request.stdout_file ? request.stdout_file->string() : std::string();
  const std::string in_file = request.stdin_file ? request.stdin_file->string() : std::string();

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, StartErrorCode(errno)};
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return {-1, StartErrorCode(error)};
  }
  if (pid == 0) {
    // Sends errno to the parent through the pipe, then exits with 127 without running atexit
    // handlers.
    auto fail = [&](int error) {
      ssize_t ignored = write(pipe_fds[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    };
    sigset_t none;
    sigemptyset(&none);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!out_file.empty()) {
      const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) fail(errno);
    }
    if (!in_file.empty()) {
      const int fd = open(in_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) fail(errno);
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0) fail(errno);
    // Order matters: the groups and the gid can only be changed while the process is still
    // privileged, so both are set before setuid.
    if (setgroups(groups.size(), groups.data()) != 0) fail(errno);
    if (setgid(user.gid) != 0) fail(errno);
    if (setuid(user.uid) != 0) fail(errno);
    // Dropping must be final.
    if (user.uid != 0 && setuid(0) == 0) fail(EPERM);
    // Marks every descriptor from 3 upward close-on-exec, so the program inherits only the
    // standard three while the error pipe stays usable until execve.
    syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    execve(program.c_str(), args.data(), envp.data());
    fail(errno);
  }
  close(pipe_fds[1]);
  int child_error = 0;
  ssize_t got;
  // A successful exec closes the child's write end through O_CLOEXEC, so read returns 0. A full
  // int read means the child reported an error before exec.
  do {
    got = read(pipe_fds[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(pipe_fds[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    // The failed child is collected here so it does not stay behind as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, StartErrorCode(child_error)};
  }
  return {pid, 0};
}

}  // namespace

// Common errno values map to fixed codes; any other errno is offset, so errno 7 gives
// kErrnoCodeBase + 7.
int StartErrorCode(int error_number) {
  switch (error_number) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOEXEC: return kErrorBadExeFormat;
    default: return kErrnoCodeBase + error_number;
  }
}

SpawnResult Spawn(const SpawnRequest& request) {
  ReapForgottenChildren();
  std::vector<std::string> argv = request.argv;
  if (argv.empty()) argv.push_back(request.program.string());
  std::vector<std::string> env = Environment(request.user);
  if (request.user) return SpawnAsUser(request, argv, env);
  return SpawnPosix(request, argv, env);
}

// A negative timeout blocks in waitpid, retrying on EINTR. Otherwise the loop checks with WNOHANG
// and then sleeps on a pidfd, which becomes readable when the child exits. If pidfd_open fails, it
// sleeps in steps of at most 10 ms instead.
int WaitForChild(pid_t pid, int timeout_ms) {
  int status = 0;
  if (timeout_ms < 0) {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kErrnoCodeBase + errno;
    }
    return ExitCodeFromStatus(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) close(pidfd);
      return ExitCodeFromStatus(status);
    }
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return kErrnoCodeBase + errno;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  // The child still runs, so it is remembered and collected by a later ReapForgottenChildren
  // rather than left as a zombie.
  ForgetChild(pid);
  return kStillActive;
}

void ForgetChild(pid_t pid) {
  std::lock_guard guard(g_forgotten_lock);
  g_forgotten.push_back(pid);
}

void ReapForgottenChildren() {
  std::lock_guard guard(g_forgotten_lock);
  // An entry is removed once its child is collected or waitpid reports ECHILD (no such child);
  // children that still run stay on the list.
  std::erase_if(g_forgotten, [](pid_t pid) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

}  // namespace platform
