/*
 * Gives each calling thread one alternate signal stack through a thread_local holder. The first
 * UseSignalStack call in a thread maps and installs a stack, and later calls find it enabled and
 * return at once. Thread exit runs the holder's destructor, which switches the stack off and
 * unmaps it.
 */
#include "platform/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace platform {
namespace {

constexpr std::size_t kSignalStackSize = 64 * 1024;

// The stack this thread mapped; switched off and unmapped when the thread ends.
class ThreadSignalStack {
 public:
  ~ThreadSignalStack() {
    if (memory_ == nullptr) return;
    // The stack is disabled before it is unmapped, so no signal can be delivered onto freed
    // memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, size_);
  }
  bool Set() {
    stack_t current{};
    // A stack that is already enabled is kept, whether this holder or other code set it up.
    // memory_ then stays null, so the destructor leaves it alone.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return true;
    const long minimum = sysconf(_SC_SIGSTKSZ);
    // Uses the larger of the system's reported minimum and 64 KiB.
    const std::size_t size =
        minimum > 0 && static_cast<std::size_t>(minimum) > kSignalStackSize ? static_cast<std::size_t>(minimum) : kSignalStackSize;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size);
      return false;
    }
    memory_ = memory;
    size_ = size;
    return true;
  }

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

bool UseSignalStack() {
  thread_local ThreadSignalStack stack;
  return stack.Set();
}

}  // namespace platform
