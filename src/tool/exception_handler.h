#pragma once
// The exception logger: every fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
// every uncaught C++ exception and every C++ exception the program throws, even one it
// catches itself, leaves one line in the installer log:
//   "Crash!!!, exception code: <code>, exception address: 0x<hex>"
// under the function name "ExceptionHandler". The exception then takes its normal course:
// a caught one goes on to its handler, and a fatal signal goes on to the handler that was
// there before, or to the default action, so the process still dies of its signal.
//
// Codes are those the program would see on Windows: 3765269347 for a C++ exception, the
// exception status of the fault for a signal (ExceptionCodeOfSignal).

#include <csignal>
#include <cstdint>

namespace tool {

inline constexpr std::uint32_t kCppExceptionCode = 3765269347u;  // 0xE06D7363
inline constexpr std::uint32_t kAccessViolationCode = 0xC0000005u;
inline constexpr std::uint32_t kInPageErrorCode = 0xC0000006u;
inline constexpr std::uint32_t kMisalignmentCode = 0x80000002u;
inline constexpr std::uint32_t kIllegalInstructionCode = 0xC000001Du;
inline constexpr std::uint32_t kPrivilegedInstructionCode = 0xC0000096u;
inline constexpr std::uint32_t kIntDivideByZeroCode = 0xC0000094u;
inline constexpr std::uint32_t kIntOverflowCode = 0xC0000095u;
inline constexpr std::uint32_t kFloatDivideByZeroCode = 0xC000008Eu;
inline constexpr std::uint32_t kFloatInexactCode = 0xC000008Fu;
inline constexpr std::uint32_t kFloatInvalidCode = 0xC0000090u;
inline constexpr std::uint32_t kFloatOverflowCode = 0xC0000091u;
inline constexpr std::uint32_t kFloatUnderflowCode = 0xC0000093u;
inline constexpr std::uint32_t kFatalAppExitCode = 0x40000015u;  // abort()

// The exception status of a fatal signal with its si_code.
std::uint32_t ExceptionCodeOfSignal(int signal, int si_code);

// Installs the logger for the whole process; call it once the log has started (the
// signal path writes to the log file directly and opens it here). Calling it again opens
// the current log file afresh and keeps the handlers that were there before the first
// call as the ones to go on to. The calling thread gets an alternate signal stack, so a
// stack overflow there is still logged; every other thread takes its own when it starts
// (platform::UseSignalStack).
void InstallExceptionHandler();

// The signal handler itself: only async-signal-safe calls.
void ExceptionHandler(int signal, siginfo_t* info, void* context);

namespace detail {
// Called by the throw observer with the thrown type (a std::type_info) and the address
// the throw came from. Never throws, never recurses.
void NoteThrow(const void* type, const void* address) noexcept;
// The same for "throw;" of the exception being handled.
void NoteRethrow(const void* address) noexcept;
// True once the throw observer has found the runtime's throw entry points.
bool ThrowObserverLinked();
}  // namespace detail

}  // namespace tool
