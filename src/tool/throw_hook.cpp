// The observer of thrown C++ exceptions: this program's own definitions of the C++
// runtime's throw entry points, which take precedence over the runtime's for every throw
// of the process (the runtime library's own throws included, as they go through the
// dynamic symbol table too), note the throw and go on to the runtime's definitions.
//
// Cost: one relaxed atomic load per throw while the logger is not installed; once it is,
// one formatted line queued to the log (a few microseconds against the several that an
// unwind already takes). This file must not include <cxxabi.h>, which declares the same
// names with other parameter types.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "tool/exception_handler.h"

namespace {

using ThrowFn = void (*)(void*, void*, void (*)(void*));
using RethrowFn = void (*)();

std::atomic<ThrowFn> g_real_throw{nullptr};
std::atomic<RethrowFn> g_real_rethrow{nullptr};

template <typename Fn>
Fn Resolve(std::atomic<Fn>& slot, const char* name) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    // Without the runtime's own definition no exception can be thrown at all.
    if (fn == nullptr) std::abort();
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

// Resolved before main, so a first throw does not pay for the lookup.
__attribute__((constructor)) void ResolveThrowEntryPoints() {
  Resolve(g_real_throw, "__cxa_throw");
  Resolve(g_real_rethrow, "__cxa_rethrow");
}

}  // namespace

namespace tool::detail {
// Referred to by the installer of the logger, so that linking it always brings these
// definitions along.
bool ThrowObserverLinked() { return g_real_throw.load(std::memory_order_relaxed) != nullptr; }
}  // namespace tool::detail

extern "C" {

[[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  tool::detail::NoteThrow(type, __builtin_return_address(0));
  Resolve(g_real_throw, "__cxa_throw")(object, type, destructor);
  __builtin_unreachable();
}

[[noreturn]] void __cxa_rethrow() {
  tool::detail::NoteRethrow(__builtin_return_address(0));
  Resolve(g_real_rethrow, "__cxa_rethrow")();
  __builtin_unreachable();
}

}  // extern "C"
