// crash_child <log folder> <mode>: starts the installer log in the folder, installs the
// exception logger and then fails in the way the mode names. Modes that do not end the
// process end the log and exit 0.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/background_threads.h"
#include "common/base/log.h"
#include "tool/exception_handler.h"

namespace {

#define NO_SANITIZE __attribute__((no_sanitize("address", "undefined"), noinline))

NO_SANITIZE void WriteThroughNull() {
  volatile int* volatile null = nullptr;  // neither the pointer nor the store can be left out
  *null = 1;
}

NO_SANITIZE int DivideByZero() {
  volatile int one = 1;
  volatile int zero = 0;
  return one / zero;
}

// Recurses until the stack runs out (the bound is never reached).
NO_SANITIZE int Recurse(long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == (1L << 40)) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// Reads a page of a mapped file after the file was cut: the access faults with SIGBUS.
NO_SANITIZE int ReadPastTruncatedFile(const std::string& folder) {
  const std::string path = folder + "/mapped";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (fd < 0 || ::ftruncate(fd, page * 2) != 0) return 3;
  auto* data = static_cast<volatile char*>(::mmap(nullptr, page * 2, PROT_READ, MAP_SHARED, fd, 0));
  if (data == MAP_FAILED || ::ftruncate(fd, 0) != 0) return 3;
  return data[page];
}

void CrashingHandler(int) { WriteThroughNull(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1];
  const std::string mode = argv[2];
  // No core files from the crashes asked for here.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  if (mode == "nested") {
    // The handler that was there before the logger crashes itself.
    struct sigaction previous {};
    previous.sa_handler = &CrashingHandler;
    sigemptyset(&previous.sa_mask);
    ::sigaction(SIGSEGV, &previous, nullptr);
  }
  if (mode != "no-log") base::LogStartIn(folder);
  LOG("crash child: {}", mode);
  tool::InstallExceptionHandler();

  if (mode == "segv" || mode == "nested" || mode == "no-log") WriteThroughNull();
  if (mode == "abort") std::abort();
  if (mode == "fpe") return DivideByZero();
  if (mode == "ill") __builtin_trap();
  if (mode == "bus") return ReadPastTruncatedFile(folder);
  if (mode == "stack") return Recurse(0);
  if (mode == "thread-stack") {
    // The stack of a thread the installer starts runs out, while the main thread waits.
    if (!base::StartBackgroundThread("overflow", [] { Recurse(0); })) return 3;
    ::sleep(60);
    return 4;
  }
  if (mode == "uncaught") throw std::runtime_error("nobody catches this");
  if (mode == "caught") {
    try {
      throw std::runtime_error("caught right here");
    } catch (const std::exception&) {
    }
  }
  if (mode == "caught-library") {
    // Thrown inside the C++ runtime library.
    try {
      std::vector<int> empty;
      return empty.at(3);
    } catch (const std::out_of_range&) {
    }
  }
  if (mode == "rethrown") {
    try {
      try {
        throw std::runtime_error("first");
      } catch (...) {
        throw;
      }
    } catch (const std::exception&) {
    }
  }
  base::LogEnd();
  return 0;
}
