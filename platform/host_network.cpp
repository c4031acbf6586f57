/*
 * Lists the host's network adapters from <sys>/class/net, one NetworkInterface per entry with a
 * readable type other than loopback. The kernel's link-layer type and the presence of wireless
 * folders set the interface type and media subtype. Entries are sorted by interface index, with
 * the name breaking ties.
 */
#include <algorithm>

#include <fmt/format.h>

#include "platform/host_device_id.h"
#include "platform/host_hardware.h"
#include "platform/sysfs_read.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kArphrdEther = 1;
constexpr std::uint64_t kArphrdPpp = 512;
constexpr std::uint64_t kArphrdLoopback = 772;

struct Found {
  std::uint64_t index = 0;
  NetworkInterface adapter;
};

}  // namespace

std::vector<NetworkInterface> HostNetworkInterfaces(const HostRoots& roots) {
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "class" / "net", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    const auto type = ReadNumber(folder / "type");
    // An entry whose type file is missing or unreadable is skipped along with loopback.
    if (!type || *type == kArphrdLoopback) continue;
    Found f;
    f.adapter.name = folder.filename().string();
    f.index = ReadNumber(folder / "ifindex").value_or(0);
    if (auto address = ReadTrimmed(folder / "address")) {
      if (auto mac = ParseMacAddress(*address)) f.adapter.mac = *mac;
    }
    const bool wireless = fs::exists(folder / "wireless") || fs::exists(folder / "phy80211");
    // Link types other than PPP and Ethernet keep the default interface type and subtype.
    if (*type == kArphrdPpp) {
      f.adapter.if_type = kIfTypePpp;
    } else if (*type == kArphrdEther) {
      f.adapter.if_type = wireless ? kIfTypeWireless : kIfTypeEthernet;
      f.adapter.media_subtype = wireless ? kMediaSubtypeWireless : kMediaSubtypeNative802_3;
    }
    f.adapter.pnp_instance_id = fs::exists(folder / "device") ? BusInstanceId(folder / "device") : std::string();
    // Virtual adapters get their index padded to four digits: ifindex 7 gives "ROOT\NET\0007".
    if (f.adapter.pnp_instance_id.empty()) f.adapter.pnp_instance_id = fmt::format("ROOT\\NET\\{:04}", f.index);
    found.push_back(std::move(f));
  }
  // An adapter with no readable ifindex has index 0 and sorts first.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.index != b.index ? a.index < b.index : a.adapter.name < b.adapter.name;
  });
  std::vector<NetworkInterface> adapters;
  for (auto& f : found) adapters.push_back(std::move(f.adapter));
  return adapters;
}

}  // namespace platform
