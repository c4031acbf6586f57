#pragma once
// The store's UI library is restored from the backup the store keeps in the per-user
// folder ("vantrel.bak" over "store_ui_dll.dll" in the version directory).

#include <chrono>
#include <functional>

namespace store_ui::support {

inline constexpr int kRestoreAttempts = 10;
inline constexpr std::chrono::milliseconds kRestorePause{1000};

// Up to kRestoreAttempts copies, each failure followed by `pause`(kRestorePause); true at
// the first success. The library is replaced whole or not at all.
bool RestoreStoreUiDll(const std::function<void(std::chrono::milliseconds)>& pause);
// The same with pauses that follow VANTREL_TIME_SCALE.
bool RestoreStoreUiDll();

}  // namespace store_ui::support
