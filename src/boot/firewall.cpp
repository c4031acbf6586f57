/*
 * Keeps one named firewall rule enabled and pointed at the installer program, repointing or
 * replacing an existing one; removal goes by name alone.
 */
#include "boot/firewall.h"

#include <algorithm>

#include "platform/system_stores.h"

namespace boot {

void EnsureFirewallRule(std::string_view name, std::string_view program_path) {
  const auto rules = platform::FirewallRules();
  if (!rules) return;  // the store cannot be read: leave it alone
  const auto it = std::find_if(rules->begin(), rules->end(),
                               [&](const platform::FirewallRule& r) { return r.name == name; });
  if (it != rules->end()) {
    // A rule that is already correct is left as it is, with nothing written.
    if (it->application == program_path && it->enabled) return;
    if (platform::FirewallAddRule(name, program_path)) return;  // repoints and enables
    // When repointing fails, the old rule is dropped and added afresh below.
    platform::FirewallRemoveRule(name);
  }
  platform::FirewallAddRule(name, program_path);
}

void RemoveFirewallRule(std::string_view name) { platform::FirewallRemoveRule(name); }

}  // namespace boot
