/*
 * Derives a stable 32-hex-digit device id from the machine's network, disk and processor data.
 * ReadIdentityParts gathers the texts, HashParts hashes each with MD5, and ResolveDeviceIdentity
 * compares those hashes with an INI-style profile file. A matching profile's stored id is returned
 * as is; otherwise a new id is hashed from the parts and the profile is rewritten. DeviceIdentity
 * runs this once per process and caches the result.
 */
#include "report/device_identity.h"

#include <openssl/evp.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "report/ini_file.h"
#include "report/sdk_log.h"

namespace brevox {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProfileValueChars = 32;

bool IsZero(const std::array<std::uint8_t, 6>& mac) {
  for (std::uint8_t b : mac) {
    if (b != 0) return false;
  }
  return true;
}

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

std::array<std::uint8_t, 16> Md5(std::string_view text) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

// 32 hex digits as the 16 bytes they spell, lower case; nullopt for anything else.
std::optional<std::string> ParseIdentity(const std::string& text) {
  if (text.size() != 32 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  return platform::AsciiLower(text);
}

}  // namespace

int AdapterRank(const platform::NetworkInterface& adapter) {
  const bool pci = adapter.pnp_instance_id.rfind("PCI", 0) == 0;
  // Lower rank is preferred: a wired PCI adapter ranks 0, wireless 1, other wired 2 and anything
  // else 3.
  if (adapter.media_subtype == platform::kMediaSubtypeNative802_3 && pci) return 0;
  if (adapter.media_subtype == platform::kMediaSubtypeWireless) return 1;
  if (adapter.media_subtype == platform::kMediaSubtypeNative802_3) return 2;
  return 3;
}

std::array<std::uint8_t, 6> ChooseMacAddress(const std::vector<platform::NetworkInterface>& adapters) {
  const platform::NetworkInterface* chosen = nullptr;
  for (const auto& adapter : adapters) {
    // The first adapter is chosen whatever its type. A later one replaces it only if it is
    // Ethernet or PPP and ranks strictly better, so ties keep the earlier adapter.
    if (chosen == nullptr) {
      chosen = &adapter;
    } else if ((adapter.if_type == platform::kIfTypeEthernet || adapter.if_type == platform::kIfTypePpp) &&
               AdapterRank(adapter) < AdapterRank(*chosen)) {
      chosen = &adapter;
    }
  }
  // An all-zero address does not count as found.
  if (chosen != nullptr && !IsZero(chosen->mac)) return chosen->mac;
  // The LAN adapters, last first, as the NetBIOS adapter status would name them.
  for (auto it = adapters.rbegin(); it != adapters.rend(); ++it) {
    if (it->if_type == platform::kIfTypeEthernet && !IsZero(it->mac)) return it->mac;
  }
  return kFallbackMac;
}

IdentityParts MakeIdentityParts(const std::vector<platform::NetworkInterface>& adapters,
                                const std::vector<platform::DiskIdentity>& disks, const std::string& processor_brand) {
  IdentityParts parts;
  const auto mac = ChooseMacAddress(adapters);
  parts.network_text = HexText(mac.data(), mac.size());
  for (const auto& disk : disks) {
    // Only the first disk that answers is used; its serial, model and firmware are joined without
    // separators.
    if (!disk.Answers()) continue;
    parts.disk_answered = true;
    parts.disk_text = disk.serial + disk.model + disk.firmware;
    break;
  }
  parts.processor_text = processor_brand;
  return parts;
}

IdentityParts ReadIdentityParts() {
  return MakeIdentityParts(platform::NetworkInterfaces(), platform::Disks(), platform::Processor().brand);
}

std::string Md5Hex(std::string_view text) {
  const auto digest = Md5(text);
  return HexText(digest.data(), digest.size());
}

ProfileHashes HashParts(const IdentityParts& parts) {
  // Without a processor brand the processor hash stays empty, and config4 is then written empty.
  return {Md5Hex(parts.network_text), Md5Hex(parts.disk_text),
          parts.processor_text.empty() ? std::string() : Md5Hex(parts.processor_text)};
}

std::string ProfileText(const std::string& identity, const ProfileHashes& hashes) {
  return fmt::format("[Profile]\r\nconfig1={}\r\nconfig2={}\r\nconfig3={}\r\nconfig4={}\r\nconfig5=1\r\n", identity,
                     hashes.network, hashes.disk, hashes.processor);
}

IdentityOutcome ResolveDeviceIdentity(const fs::path& profile, const IdentityParts& parts) {
  const ProfileHashes hashes = HashParts(parts);
  bool with_processor = false;
  std::error_code ec;
  if (fs::exists(profile, ec)) {
    const auto read = [&](const char* key) {
      return ReadProfileString(profile, "Profile", key, kProfileValueChars).value_or("");
    };
    const std::string stored = read("config1");
    const std::string network = read("config2");
    const std::string disk = read("config3");
    const std::string processor = read("config4");
    const std::int64_t version = ReadProfileInt(profile, "Profile", "config5");

    // Hashes compare without regard to case. The processor must match, and so must at least one of
    // network and disk.
    const bool matched = platform::EqualsNoCase(processor, hashes.processor) &&
                         (platform::EqualsNoCase(network, hashes.network) || platform::EqualsNoCase(disk, hashes.disk));
    const int stored_parts = !network.empty() + !disk.empty() + !processor.empty();
    // The network part always counts: with a disk that answers and a known processor brand, this
    // is 3.
    const int present_parts = 1 + parts.disk_answered + !parts.processor_text.empty();

    if (stored.size() == kProfileValueChars) {
      const bool decided = version != 0 || parts.processor_text.empty() || (!network.empty() && !disk.empty()) ||
                           present_parts == 3 || present_parts < stored_parts;
      // decided is false only for a version-0 profile that lacks network or disk, read while the
      // processor is known and fewer than three parts are present, yet no fewer than it stored.
      if (decided) {
        // A hand-edited identity that is not hex is not kept either.
        const auto identity = ParseIdentity(stored);
        // A kept identity returns before the write, so the profile stays untouched.
        if (matched && stored_parts >= present_parts && identity) return {*identity, true, false};
      } else {
        with_processor = true;  // an older profile that lacks a part now available
      }
    }
  }

  std::string text = parts.network_text;
  if (parts.disk_answered) text += parts.disk_text;
  // Example: an old profile with only config2 and a 32-character id, read while no disk answers,
  // gets a new id hashed from the network and processor texts.
  if (with_processor) text += parts.processor_text;
  IdentityOutcome outcome;
  outcome.identity = Md5Hex(text);
  if (profile.has_parent_path()) fs::create_directories(profile.parent_path(), ec);
  // The rewrite stores config5=1, so later runs find a non-zero version and take the decided
  // branch.
  outcome.stored = platform::WriteFileAtomically(profile, ProfileText(outcome.identity, hashes)) == 0;
  return outcome;
}

std::optional<fs::path> DeviceProfilePath() {
  const std::string folder = platform::KnownFolderPath(platform::KnownFolder::RoamingAppData) + "\\Morlune\\brevox";
  const auto host = platform::ToHostPath(folder);
  if (!host) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*host, ec);
  return *host / "GlobalMgr.db";
}

const std::string& DeviceIdentity() {
  // A function-local static: the first caller computes it, concurrent first callers wait, and
  // later calls return the cached text.
  static const std::string identity = [] {
    const IdentityParts parts = ReadIdentityParts();
    if (const auto profile = DeviceProfilePath()) {
      const IdentityOutcome outcome = ResolveDeviceIdentity(*profile, parts);
      if (!outcome.stored && !outcome.kept) BX_LOG(kLogWarn, "device profile not stored: {}", profile->string());
      return outcome.identity;
    }
    // Without a profile path, the id hashes only the network and disk texts, never the processor.
    std::string text = parts.network_text + (parts.disk_answered ? parts.disk_text : std::string());
    return Md5Hex(text);
  }();
  return identity;
}

}  // namespace brevox
