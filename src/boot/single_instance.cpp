#include "boot/single_instance.h"

#include <mutex>

#include <fmt/format.h>

#include "common/base/log.h"
#include "platform/named_mutex.h"

namespace boot {

MutexName SingleInstanceMutexName(int install_action, std::uint64_t channel_id, bool elevated) {
  if (install_action == 1) return {fmt::format("VantrelInstaller.exe-{}", channel_id), elevated};
  return {"VantrelInstaller.exe", true};
}

bool MutexAlreadyHeld(std::string_view name, bool global) {
  const std::string full = global ? fmt::format("Global\\{}", name) : std::string(name);
  // Held mutexes stay in the platform's process-wide map until exit.
  switch (platform::CreateNamedMutex(full)) {
    case platform::MutexResult::Created: return false;
    case platform::MutexResult::AlreadyExists: return true;
    case platform::MutexResult::Failed: break;
  }
  // Failing closed: a mutex nobody can take must not let two installers work on one
  // product at once.
  LOG("single-instance mutex {} cannot be created, counted as held", full);
  return true;
}

}  // namespace boot
