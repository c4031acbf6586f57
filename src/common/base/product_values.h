#pragma once
// The product's registry values with their hive rules.

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// HKCU, and HKLM when HKCU gives -1.
std::int64_t ReadClientType();
// HKLM, then HKCU when the first write succeeded.
bool WriteClientType(std::int64_t client_type);
// True when "api_debug_mode" is 1 under HKCU, else when it is 1 under HKLM.
bool IsApiDebugMode();
// "BrandCode" of the per-user product key (HKCU), default 0.
std::int64_t ReadBrandCode();
// "AppStoreLaunchTime" under HKCU (REG_QWORD only), default 0.
std::int64_t ReadAppStoreLaunchTime();
// "Version" of the machine key under HKLM only, default "1.0.0.0".
std::string ReadMainVersion();
// "ChannelId" (the low 32 bits, unsigned) under HKLM.
bool WriteChannelId(std::uint64_t channel_id);
// The registered "ChannelId" under HKLM, default 2000.
std::int64_t ReadChannelId();
// "InstallSource" under HKLM.
bool WriteInstallSource(std::string_view raw_config);
// "svid" in the "Env" subkey of the machine key: HKLM, then HKCU. True when both worked.
bool WriteSvid(std::string_view device_id);

}  // namespace base
