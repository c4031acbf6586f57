#pragma once
// Task states and the notice the task hands to its driver on each change.

#include <cstdint>
#include <optional>

namespace impl {

// Task state codes; the notice codes use the same numbers.
inline constexpr int kStateIdle = 0;
inline constexpr int kStateStart = 1;            // NotifyStart
inline constexpr int kStateRequest = 2;          // component request begins
inline constexpr int kStateDownloading = 3;      // download progress
inline constexpr int kStateDownloaded = 4;       // all downloads done
inline constexpr int kStateInstallStart = 5;     // NotifyInstallStart
inline constexpr int kStateInstalling = 6;       // NotifyInstalling
inline constexpr int kStateInstallEnd = 7;       // NotifyInstallEnd
inline constexpr int kStateComplete = 8;         // NotifyComplete
inline constexpr int kStateError = 100;          // NotifyError
inline constexpr int kStateCancel = 101;         // NotifyCancel

// 8, 100 and 101: the task has ended.
constexpr bool IsTerminalState(int state) {
  return state == kStateComplete || state == kStateError || state == kStateCancel;
}

struct InstallNotice {
  int code = 0;
  std::optional<int> component_type;  // ComponentType of the component concerned
  std::optional<double> progress;     // percent, 0 to 100
  std::optional<std::uint64_t> count; // number of components

  bool operator==(const InstallNotice&) const = default;
};

}  // namespace impl
