#pragma once
// Self-update: asks the backend whether a newer installer should run instead of this one,
// downloads it into a private folder (mode 0700) of the temporary folder, checks it and
// starts it: the file started is the file checked, which no other user can replace.
//
// The downloaded installer runs only when its SHA-256 equals the "sha256" of the policy
// answer; a download that ends on a redirect, lacks a usable digest or does not match is
// a failed update and its file is deleted.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"

namespace tool {

struct SelfUpdatePolicy {
  std::int64_t need_update = 0;
  std::int64_t policy_id = 0;
  std::int64_t supply_id = 0;
  std::string download_url;
  std::string sha256;  // as sent; empty when absent or not a string
};

struct PolicyAnswer {
  std::optional<SelfUpdatePolicy> policy;  // absent when the answer is unusable
  bool success = false;                    // "msg" is exactly "SUCCESS"
  std::string parse_error;                 // why it is unusable
};

// {"env_info", "report_data": the raw configuration copy, "version"}.
nlohmann::json SelfUpdateRequestBody(const nlohmann::json& env_info, const config::GlobalConfig& config);

// Reads "msg" and the members of "data"; integers may come as integers, unsigned
// integers, floating-point numbers (truncated) or booleans.
PolicyAnswer ReadPolicyAnswer(const std::string& body);

// True for 64 hexadecimal digits in any case.
bool IsSha256Hex(const std::string& text);

// "vantrel_installer_<n>.exe" with n the current time in 100 ns units modulo 10000.
std::string InstallerFileName();

// Posts the policy request (once more over the WinHTTP client when it fails); true when
// the answer is usable, says "SUCCESS" and asks for an update. Remembers the download
// URL and digest.
bool IsNeedSelfUpdate(config::GlobalConfig& config);
bool IsNeedSelfUpdate();

// Downloads the remembered URL into a new private folder "vantrel_update_XXXXXX" of the
// temporary folder and checks its digest; only a file that passes is made executable.
// False (and neither file nor folder left) otherwise.
bool Update();

// Starts the downloaded installer with `--disable-self-update "1" `, without waiting.
bool RelaunchInstaller();

// The downloaded installer's Windows path (empty before Update).
std::string DownloadedInstallerPath();

}  // namespace tool
