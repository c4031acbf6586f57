/*
 * Registers and unregisters the shell context-menu extensions found in the engine's version
 * folder, choosing the steps by the machine's Windows version. Each step is a hidden program run,
 * and only exit code 0 counts as success. The AI-assistant extension goes through the platform's
 * library registration, and its outcome is only logged. Registering always unregisters first and
 * ignores that result.
 */
#include "common/base/context_menus.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace base {
namespace {

std::string VersionDirectory() { return ProductSettings::Get().VersionFolder(kKindEngine); }

std::string Win11ContextMenuProgram() { return VersionDirectory() + "\\win11_context_menu\\PCzonContextMenuApp.exe"; }
std::string ClassicExtension() { return VersionDirectory() + "\\context_menu_ext.dll"; }
std::string AiAssistantExtension() { return VersionDirectory() + "\\VantrelAiAssistantContextMenu.dll"; }

// False when the Windows path has no host form or the check fails; the error code keeps the check
// from throwing.
bool Exists(const std::string& windows_path) {
  const auto host = platform::ToHostPath(windows_path);
  std::error_code ec;
  return host && std::filesystem::exists(*host, ec);
}

// Started hidden and waited for; the exit code, or the start error when it did not start.
bool RunHidden(std::string_view program, const std::string& arguments) {
  const int code = platform::LaunchProgram(program, arguments, true, {}, platform::kShowHidden);
  LOG("{} {}: {}", program, arguments, code);
  return code == 0;
}

void RegisterAiAssistantExtension(bool unregister) {
  const std::string extension = AiAssistantExtension();
  if (!Exists(extension)) return;
  const int code = platform::RegisterLibrary(extension, unregister);
  LOG("regsvr32 /s {}\"{}\": {}", unregister ? "/u " : "", extension, code);
}

bool Unregister(const platform::WindowsVersion& version) {
  bool ok = true;
  // &= on bool does not short-circuit, so the second step still runs when the first one fails.
  if (IsWindows11(version)) ok &= RunHidden(Win11ContextMenuProgram(), "/u");
  if (IsWindows10OrLater(version)) ok &= RunHidden("regsvr32", fmt::format("/s /u \"{}\"", ClassicExtension()));
  RegisterAiAssistantExtension(true);
  return ok;
}

}  // namespace

bool IsWindows11(const platform::WindowsVersion& version) {
  // Only the low 16 bits of the build count: 10.0.22631 passes and 10.0.19045 does not.
  return version.major == 10 && (version.build & 0xFFFF) >= 22000;
}

bool IsWindows10OrLater(const platform::WindowsVersion& version) {
  return (version.major == 6 && version.minor == 4) || version.major >= 10;
}

bool UnregisterContextMenus() { return Unregister(platform::LoadMachineInfo().version); }

bool RegisterContextMenus() {
  // One read of the machine's version serves both steps.
  const platform::WindowsVersion version = platform::LoadMachineInfo().version;
  Unregister(version);
  bool ok = true;
  // Because of the else if, on Windows 11 the classic extension that Unregister removed is not
  // registered again.
  if (IsWindows11(version)) {
    ok &= RunHidden(Win11ContextMenuProgram(), "/i");
  } else if (IsWindows10OrLater(version)) {
    ok &= RunHidden("regsvr32", fmt::format("/s \"{}\"", ClassicExtension()));
  }
  RegisterAiAssistantExtension(false);
  return ok;
}

}  // namespace base
