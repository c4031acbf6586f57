#pragma once
// Small machine-wide stores of the prefix, kept under <prefix>/system/: the clipboard
// stand-in, the firewall rules, shell change notifications and exported event logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Clipboard stand-in: system/clipboard.txt, replaced atomically.
bool SetClipboardText(std::string_view text);
std::optional<std::string> GetClipboardText();  // nullopt when empty or unreadable

// Firewall rules: system/firewall.json ({"<name>": {"application": ..., "enabled": ...}}),
// changed under an exclusive lock (system/firewall.lock) and replaced atomically, so
// processes changing rules at once lose none. A store that is not valid JSON is never
// overwritten: changes then fail.
struct FirewallRule {
  std::string name;
  std::string application;
  bool enabled = true;
};

// Adds the rule, or points an existing rule of that name at `program_path` and enables it.
bool FirewallAddRule(std::string_view name, std::string_view program_path);
// False when no rule of that name exists or the store cannot be changed.
bool FirewallRemoveRule(std::string_view name);
// The application of the rule of that name.
std::optional<std::string> FirewallFindRule(std::string_view name);
// All rules sorted by name; nullopt when the store is unreadable.
std::optional<std::vector<FirewallRule>> FirewallRules();

// Shell change notifications (SHChangeNotify). No shell here refreshes anything, so each
// notification is kept as one JSON line {"event":..,"flags":..,"pid":..} appended to
// system/shell_notifications.jsonl, for whoever wants to see what the shell was told.
inline constexpr std::uint32_t kShcneAssocChanged = 0x08000000;
inline constexpr std::uint32_t kShcnfDword = 0x0003;
inline constexpr std::uint32_t kShcnfFlush = 0x1000;

struct ShellNotification {
  std::uint32_t event = 0;
  std::uint32_t flags = 0;
  long pid = 0;
};

// False when the record could not be written.
bool ShellChangeNotify(std::uint32_t event, std::uint32_t flags);
// Every notification recorded so far, oldest first; lines that do not parse are skipped.
std::vector<ShellNotification> ShellNotifications();

// Event-log export stand-in: writes the host journal (journalctl from PATH) into
// `target_file` (a Windows or absolute host path). `channel` "System" reads the system
// journal, "Application" everything this user may read; `query` is looked at only for a
// "timediff(@SystemTime) <= <ms>" bound, which becomes a start time. The file appears
// only whole. Returns 0 on success; kErrorFileNotFound without journalctl or a
// mappable target, kErrorChannelNotFound for another channel, journalctl's non-zero exit
// code, or a start error (process.h).
inline constexpr int kErrorChannelNotFound = 15007;
int ExportEventLog(std::string_view channel, std::string_view query, std::string_view target_file);

}  // namespace platform
