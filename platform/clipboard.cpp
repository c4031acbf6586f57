#include "platform/clipboard.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/process_spawn.h"
#include "platform/system_stores.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr int kClipboardProgramWaitMs = 5000;

bool HasVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The clipboard program of the session and its arguments; empty without one.
std::vector<std::string> ClipboardProgram(fs::path& program) {
  if (HasVariable("WAYLAND_DISPLAY")) {
    if (auto found = FindOnPath("wl-copy")) {
      program = *found;
      return {"wl-copy"};
    }
  }
  if (HasVariable("DISPLAY")) {
    if (auto found = FindOnPath("xclip")) {
      program = *found;
      return {"xclip", "-selection", "clipboard"};
    }
  }
  return {};
}

// Both programs stay behind in the background to serve the selection; the one started
// here ends once it has read its input.
bool CopyToDisplay(std::string_view text) {
  fs::path program;
  std::vector<std::string> argv = ClipboardProgram(program);
  if (argv.empty()) return false;
  static std::atomic<unsigned> counter{0};
  const fs::path folder = PrefixRoot() / "system";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path input =
      folder / (".clipboard-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  if (WriteFileAtomically(input, text, nullptr, 0600) != 0) return false;
  SpawnRequest request;
  request.program = program;
  request.argv = std::move(argv);
  request.stdin_file = input;
  const SpawnResult started = Spawn(request);
  const int code = started.pid < 0 ? started.error : WaitForChild(started.pid, kClipboardProgramWaitMs);
  fs::remove(input, ec);
  return code == 0;
}

}  // namespace

std::optional<ClipboardStore> PutOnClipboard(std::string_view text) {
  if (CopyToDisplay(text)) return ClipboardStore::Display;
  if (SetClipboardText(text)) return ClipboardStore::PrefixFile;
  return std::nullopt;
}

}  // namespace platform
