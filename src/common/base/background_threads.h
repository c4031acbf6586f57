#pragma once
// The owner of the probes' one-shot background threads (start-up recording, graphics
// probe, OpenGL checker, VDI disk type, "env_status"). Threads started here end at
// StopBackgroundThreads: their pauses return early once it is called, and each gets a
// bounded wait to finish. One still blocked then (a child program that does not end) is
// let go with a log line rather than holding the process's exit.

#include <chrono>
#include <functional>
#include <string>

namespace base {

// Starts `task` on a thread of its own. False (and nothing runs) after
// StopBackgroundThreads or when the thread cannot be created.
bool StartBackgroundThread(std::string name, std::function<void()> task);

// Sleeps the scaled pause; false when the stop came first.
bool BackgroundPause(std::chrono::milliseconds pause);

// Asks every thread to stop and waits up to `wait` in all for them. Later starts are
// refused.
void StopBackgroundThreads(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// Waits until every thread started so far has finished (tests). False on time-out.
bool WaitBackgroundThreads(std::chrono::milliseconds wait);

}  // namespace base
