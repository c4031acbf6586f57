#pragma once
// The device identity: 16 bytes derived from the network address, the first disk and the
// processor, kept in the profile file "GlobalMgr.db" so that it survives reinstalls and
// the replacement of one hardware part. Other programs of the product share the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware.h"

namespace brevox {

// Used when no adapter has an address.
inline constexpr std::array<std::uint8_t, 6> kFallbackMac = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};

struct IdentityParts {
  std::string network_text;    // the chosen address as 12 lower-case hex digits
  bool disk_answered = false;
  std::string disk_text;       // serial, model and firmware of the first disk that answers
  std::string processor_text;  // the processor brand text; empty without one
};

// 0 wired PCI adapter (best), 1 wireless, 2 other wired, 3 anything else.
int AdapterRank(const platform::NetworkInterface& adapter);

// The first adapter, replaced by a later Ethernet or PPP adapter of strictly better rank.
// Without a non-zero address: the last LAN adapter with one; then the fixed address.
std::array<std::uint8_t, 6> ChooseMacAddress(const std::vector<platform::NetworkInterface>& adapters);

IdentityParts MakeIdentityParts(const std::vector<platform::NetworkInterface>& adapters,
                                const std::vector<platform::DiskIdentity>& disks, const std::string& processor_brand);
// The machine's parts (platform hardware facts).
IdentityParts ReadIdentityParts();

// MD5 of text as 32 lower-case hex digits.
std::string Md5Hex(std::string_view text);

struct ProfileHashes {
  std::string network;
  std::string disk;
  std::string processor;  // empty without processor text
};
ProfileHashes HashParts(const IdentityParts& parts);

// The whole profile text: "[Profile]", config1 to config5, each line ending in CR LF.
std::string ProfileText(const std::string& identity, const ProfileHashes& hashes);

struct IdentityOutcome {
  std::string identity;  // 32 lower-case hex digits
  bool kept = false;     // the stored identity was kept
  bool stored = false;   // the profile was (re)written
};

// Keeps the profile's identity when the hardware still matches it, otherwise computes a
// new one and rewrites the profile. A profile that cannot be written leaves the new
// identity in use, unstored.
IdentityOutcome ResolveDeviceIdentity(const std::filesystem::path& profile, const IdentityParts& parts);

// Host path of "<roaming app data>\Morlune\brevox\GlobalMgr.db", its folders created.
std::optional<std::filesystem::path> DeviceProfilePath();

// Once per process: the identity of this machine (a fresh one, unstored, when the
// profile's place cannot be found).
const std::string& DeviceIdentity();

}  // namespace brevox
