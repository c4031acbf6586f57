#include "tool/exception_handler.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "common/base/log.h"
#include "platform/signal_stack.h"
#include "tool/crash_line.h"

namespace tool {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::chrono::milliseconds kFlushOnTerminate{1000};

// Read by the signal handler: plain values, set before the handlers are.
std::atomic<int> g_log_fd{-1};
std::atomic<std::int64_t> g_utc_offset_seconds{0};
std::atomic<bool> g_first_chance{false};
// An uncaught exception is already in the log: the abort that follows adds no line.
std::atomic<bool> g_uncaught_logged{false};
struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;
std::mutex g_install_lock;

// The type of the last exception this thread logged, to know an uncaught one is logged.
thread_local const void* t_last_logged_type = nullptr;
thread_local const void* t_last_logged_address = nullptr;
thread_local bool t_noting = false;

std::uint64_t ThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// Async-signal-safe: clock_gettime, write and the formatter only.
void WriteCrashLine(std::uint32_t code, std::uintptr_t address) {
  const int fd = g_log_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  CrashLineFields fields;
  fields.epoch_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  fields.utc_offset_seconds = g_utc_offset_seconds.load(std::memory_order_relaxed);
  fields.thread_id = ThreadId();
  fields.process_id = static_cast<std::uint64_t>(::getpid());
  fields.code = code;
  fields.address = address;
  char line[256];
  const std::size_t length = FormatCrashLine(fields, line, sizeof line);
  // One write on an O_APPEND descriptor: the line lands whole after the writer's lines.
  ssize_t written;
  do {
    written = ::write(fd, line, length);
  } while (written < 0 && errno == EINTR);
}

std::uintptr_t FaultAddress(const siginfo_t* info, const void* context) {
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
  }
  return info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
}

// Goes on to the handler that was there before, or to the default action: the signal is
// raised again with the default disposition and delivered when this handler returns
// (it is blocked until then), so the process dies of it.
void ContinueSearch(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[signal];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void LogFirstChance(const void* type, const void* address) {
  base::LogMessage("ExceptionHandler", fmt::format("Crash!!!, exception code: {}, exception address: 0x{:x}",
                                                   kCppExceptionCode, reinterpret_cast<std::uintptr_t>(address)));
  t_last_logged_type = type;
  t_last_logged_address = address;
}

[[noreturn]] void OnTerminate() {
  const std::type_info* current = abi::__cxa_current_exception_type();
  if (current != nullptr) {
    // The throw was queued to the log; the process is about to die and take the queue
    // with it, so the line is made to reach the file now (or written directly).
    const bool logged = current == t_last_logged_type;
    bool in_file = false;
    if (logged && !base::LogBusyOnThisThread()) in_file = base::LogFlush(kFlushOnTerminate);
    if (!in_file) {
      WriteCrashLine(kCppExceptionCode, logged ? reinterpret_cast<std::uintptr_t>(t_last_logged_address) : 0);
    }
    g_uncaught_logged.store(true);
  }
  // The runtime's own terminate handler rethrows the exception to print it: that is not
  // the program's throw.
  g_first_chance.store(false);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

std::int64_t LocalUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

}  // namespace

std::uint32_t ExceptionCodeOfSignal(int signal, int si_code) {
  switch (signal) {
    case SIGSEGV: return kAccessViolationCode;
    case SIGBUS: return si_code == BUS_ADRALN ? kMisalignmentCode : kInPageErrorCode;
    case SIGILL: return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? kPrivilegedInstructionCode : kIllegalInstructionCode;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return kIntDivideByZeroCode;
        case FPE_INTOVF: return kIntOverflowCode;
        case FPE_FLTDIV: return kFloatDivideByZeroCode;
        case FPE_FLTOVF: return kFloatOverflowCode;
        case FPE_FLTUND: return kFloatUnderflowCode;
        case FPE_FLTRES: return kFloatInexactCode;
        default: return kFloatInvalidCode;
      }
    case SIGABRT: return kFatalAppExitCode;
    default: return 0;
  }
}

void ExceptionHandler(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!(signal == SIGABRT && g_uncaught_logged.load())) {
    WriteCrashLine(ExceptionCodeOfSignal(signal, info != nullptr ? info->si_code : 0), FaultAddress(info, context));
  }
  ContinueSearch(signal, info, context);
  errno = saved_errno;
}

void InstallExceptionHandler() {
  std::lock_guard lock(g_install_lock);
  const std::filesystem::path log_file = base::LogFilePath();
  const int fd = log_file.empty() ? -1 : ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int old_fd = g_log_fd.exchange(fd);
  if (old_fd >= 0) ::close(old_fd);
  g_utc_offset_seconds.store(LocalUtcOffset());
  platform::UseSignalStack();

  if (!g_installed.load()) {
    struct sigaction action {};
    action.sa_sigaction = &ExceptionHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // While one fatal signal is handled the others wait; one raised by the handler itself
    // (a fault inside it) then ends the process at once with the default action.
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kFatalSignals) sigaction(signal, &action, &g_previous[signal]);
    g_previous_terminate = std::set_terminate(&OnTerminate);
    g_installed.store(true);
  }
  g_first_chance.store(detail::ThrowObserverLinked());
  if (!g_first_chance.load()) LOG("thrown exceptions cannot be observed: the runtime's throw is not found");
}

namespace detail {

void NoteThrow(const void* type, const void* address) noexcept {
  if (!g_first_chance.load(std::memory_order_relaxed) || t_noting) return;
  // Inside the log's own lock (an allocation failing there) a line cannot be queued.
  if (!base::LogEnabled() || base::LogBusyOnThisThread()) return;
  t_noting = true;  // a throw from the logging below only goes its way
  try {
    LogFirstChance(type, address);
  } catch (...) {
  }
  t_noting = false;
}

void NoteRethrow(const void* address) noexcept {
  if (!g_first_chance.load(std::memory_order_relaxed) || t_noting) return;
  NoteThrow(abi::__cxa_current_exception_type(), address);
}

}  // namespace detail

}  // namespace tool
