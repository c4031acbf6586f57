#pragma once
// What the switch to normal mode tells the product's other programs at its end: how the
// store is to show itself, and a query that lets the AI assistant notice the switch.
// Neither result changes the outcome of the switch.

#include <memory>
#include <optional>

namespace impl {

class SwitchModePeers {
 public:
  virtual ~SwitchModePeers() = default;
  // Message 10011 from this installer to the store (10001) with "show_main_window" and
  // "show_tray" (each only when given), handled even by a sender that is the receiving
  // process, in the global namespace. The result is not used.
  virtual void TellStore(std::optional<bool> show_tray, std::optional<bool> show_main_window) = 0;
  // Query 70001 with null data to the AI assistant (10015), at most 2000 ms, run on a task
  // of its own; returns once that task has ended (an answer or the time-out).
  virtual void QueryAssistant() = 0;
};

// For a build without peer messaging: says in the log that nothing was sent.
std::shared_ptr<SwitchModePeers> MissingSwitchModePeers();

// Over the process's IPC endpoint.
std::shared_ptr<SwitchModePeers> IpcSwitchModePeers();

}  // namespace impl
