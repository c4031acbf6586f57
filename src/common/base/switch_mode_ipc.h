#pragma once
// The two IPC steps at the end of the switch to normal mode: tell the store how to show
// itself, and ask the AI assistant (whose answer is not needed) so it notices the switch.

#include <optional>

namespace base {

class IpcEndpoint;

inline constexpr int kMsgStoreSwitchMode = 10011;
inline constexpr int kQueryAssistantSwitch = 70001;

// {"show_main_window", "show_tray"} (each only when given) to the store as message
// 10011, handled even by the sending process, in the global namespace. The result is
// not used.
void SendSwitchModeToStore(IpcEndpoint& endpoint, std::optional<bool> show_tray, std::optional<bool> show_main_window);

// Query 70001 with null data to the AI assistant, at most 2000 ms, on its own task;
// returns once that task has ended.
void QueryAssistantAfterSwitch(IpcEndpoint& endpoint);

}  // namespace base
