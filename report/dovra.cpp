/*
 * Loads the optional library beside the program once, on first demand, initialises it with the app
 * key and a JSON object holding the Brevox device id, and keeps its "b" export for later
 * identifier requests. A process-wide Library holds the state: `mutex` serialises loading and
 * every call into the library, while `cache_mutex` guards only the kept identifier, so
 * CachedDovraIdentifier never waits behind a library call. DovraIdentifier returns a kept value
 * first and otherwise asks the library, keeping only non-empty answers.
 */
#include "report/dovra.h"

#include <dlfcn.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "report/brevox_client.h"
#include "report/sdk_log.h"

namespace brevox {

namespace {

using InitFn = int (*)(const char* app_key, int zero, const char* empty1, const char* info, const char* empty2,
                       int flag);
using IdentifierFn = int (*)(const char* app_key, char* buffer, int size);

// Size handed to the export with the buffer; its last byte is overwritten with NUL before reading,
// so the text holds at most 69 characters.
constexpr int kIdentifierBuffer = 70;

struct Library {
  std::mutex mutex;
  bool tried = false;  // the library was loaded and initialised once (successfully or not)
  IdentifierFn identifier = nullptr;
  std::mutex cache_mutex;
  std::string cached;
};

Library& Dovra() {
  static Library library;
  return library;
}

// Loads the library and calls "a1" (flag 1, then flag 0 after a failure). The library
// stays loaded for the rest of the process. Null when it is missing or "a1" fails.
IdentifierFn Initialise() {
  const auto path = DovraLibraryPath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return nullptr;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    BX_LOG(kLogWarn, "dovra load failed: {}", dlerror());
    return nullptr;
  }
  auto init = reinterpret_cast<InitFn>(dlsym(handle, "a1"));
  auto identifier = reinterpret_cast<IdentifierFn>(dlsym(handle, "b"));
  if (init == nullptr || identifier == nullptr) {
    dlclose(handle);
    return nullptr;
  }
  const std::string& key = BrevoxClient::config().app_key;
  const std::string info = nlohmann::json{{"GUID", BrevoxClient::BrevoxDeviceId()}}.dump();
  // The flag-0 call runs only when the flag-1 call returns non-zero; both failing unloads the
  // library again.
  if (init(key.c_str(), 0, "", info.c_str(), "", 1) != 0 && init(key.c_str(), 0, "", info.c_str(), "", 0) != 0) {
    BX_LOG(kLogWarn, "dovra a1 failed");
    dlclose(handle);
    return nullptr;
  }
  return identifier;
}

}  // namespace

std::filesystem::path DovraLibraryPath() { return platform::ModuleFileName().parent_path() / "dovra.dll"; }

std::string DovraIdentifier() {
  Library& library = Dovra();
  // The kept value is checked before taking `mutex`, so callers after the first success do not
  // wait behind a load or a library call.
  if (std::string cached = CachedDovraIdentifier(); !cached.empty()) return cached;
  std::lock_guard lock(library.mutex);
  if (!library.tried) {
    // Set before loading, so a missing or failing library is tried once per process; afterwards
    // this returns empty without retrying.
    library.tried = true;
    library.identifier = Initialise();
  }
  if (library.identifier == nullptr) return {};
  char buffer[kIdentifierBuffer] = {};
  if (library.identifier(BrevoxClient::config().app_key.c_str(), buffer, kIdentifierBuffer) != 0) return {};
  buffer[kIdentifierBuffer - 1] = '\0';
  std::string value(buffer);
  if (!value.empty()) {
    std::lock_guard cache_lock(library.cache_mutex);
    library.cached = value;
  }
  return value;
}

std::string CachedDovraIdentifier() {
  Library& library = Dovra();
  std::lock_guard lock(library.cache_mutex);
  return library.cached;
}

}  // namespace brevox
