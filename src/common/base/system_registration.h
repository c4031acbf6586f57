#pragma once
// What makes the installed product known to the system: the entry in the list of
// installed programs, the "Vantrel" URL protocol and the store's auto-start switches.
// Every operation attempts all of its writes; the result is true only when all worked.
// Nothing is rolled back.

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kStoreDisplayName = "MorluneZonmart";
inline constexpr std::string_view kPublisher = "Morlune Co., Ltd.";
inline constexpr std::string_view kUninstallKeyName = "Vantrel";
inline constexpr std::string_view kUrlProtocol = "Vantrel";
inline constexpr std::string_view kUrlProtocolDescription = "Vantrel class";

// Full paths in the install directory.
std::string LauncherPath();   // "VantrelLauncher.exe"
std::string UninstallerPath();  // "Uninstall.exe"

// The key "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<key_name>" under HKLM
// with DisplayIcon, DisplayName, DisplayVersion, Publisher and UninstallString, in that
// order.
bool WriteUninstallEntry(std::string_view key_name, std::string_view uninstall_string,
                         std::string_view display_icon, std::string_view display_name,
                         std::string_view display_version, std::string_view publisher);

// Under HKCR: the protocol key with its description and "URL Protocol", its DefaultIcon,
// the empty "shell" and "shell\open" keys, and the open command.
bool RegisterUrlProtocol(std::string_view protocol, std::string_view description, std::string_view program_path);

// The uninstall entry for `version`, then the URL protocol; the second is written
// whatever became of the first. True when both were written.
bool RegisterUninstallInfo(std::string_view version);

// "VantrelAutoStartSwitch", then "AppStoreAutoStartSwitch" in the product key's
// "Settings\VantrelStore" (HKLM): 1 when `auto_start_market` is non-zero, else 0.
bool WriteAutoStartSwitches(std::int64_t auto_start_market);

// "SOFTWARE\Morlune\Vantrel\Settings\VantrelStore".
std::string StoreSettingsKey();

}  // namespace base
