#pragma once
// An alternate signal stack for the calling thread. A stack overflow raises SIGSEGV on a
// stack that has no room left: only a handler running on a stack of its own can still
// log the crash. Every thread the product starts calls this first thing in its body; the
// stack is freed when the thread ends.

namespace platform {

// Idempotent; a thread that already has one keeps it. False when none could be set up
// (the thread runs on, its crash then goes unlogged).
bool UseSignalStack();

}  // namespace platform
