#pragma once
// One installer at a time, through a named mutex of the machine.

#include <cstdint>
#include <string>
#include <string_view>

namespace boot {

struct MutexName {
  std::string name;  // without the namespace prefix
  bool global = false;
};

// "VantrelInstaller.exe-<channel>" for a download-only run (global only when elevated,
// so two channels may download at once); else "VantrelInstaller.exe", always global.
MutexName SingleInstanceMutexName(int install_action, std::uint64_t channel_id, bool elevated);

// True when the named mutex was held already (by another installer, or by an earlier call
// of this process), and when it cannot be created at all (logged). Otherwise false, and
// this process holds it from now until it ends.
bool MutexAlreadyHeld(std::string_view name, bool global);

}  // namespace boot
