/*
 * Self-update runs in three calls that must come in order. IsNeedSelfUpdate posts the policy
 * request and leaves the download URL and digest in the process-wide UpdateState. Update downloads
 * into a fresh mkdtemp folder, compares the SHA-256 and only then sets verified. RelaunchInstaller
 * starts the file only while verified is set. Update clears installer_path and verified before it
 * starts, so a failed retry never leaves an earlier file startable.
 */
#include "tool/self_update.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/base/launch_arguments.h"
#include "common/base/log.h"
#include "common/base/product_settings.h"
#include "common/base/remove_tree.h"
#include "common/feedback/diagnosis.h"
#include "common/net/backend_paths.h"
#include "common/net/backend_url.h"
#include "common/net/curl_transfer.h"
#include "common/net/win_http_helpers.h"
#include "platform/json_read.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tool/client_info.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace tool {

namespace {

using nlohmann::json;

// What the check leaves for the download and the download for the start.
struct UpdateState {
  // Guards all four fields. Each function copies what it needs under the lock and releases it
  // before any network or disk work.
  std::mutex mutex;
  std::string download_url;
  std::string sha256;
  std::string installer_path;
  bool verified = false;  // the file at installer_path passed the digest check
};

// A function-local static is built on first use with thread-safe initialisation, and every caller
// shares it.
UpdateState& State() {
  static UpdateState state;
  return state;
}

// at() throws for a missing key, and ReadPolicyAnswer turns that into parse_error. Examples: true
// gives 1, 3.9 gives 3, -2.5 gives -2, and an unsigned 2^63 throws.
std::int64_t ReadInteger(const json& data, const char* key) {
  const json& value = data.at(key);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw std::runtime_error(fmt::format("\"{}\" is out of range", key));
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // Only values an int64 can hold are converted; the rest would be undefined.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
      throw std::runtime_error(fmt::format("\"{}\" is out of range", key));
    }
    return static_cast<std::int64_t>(number);
  }
  throw std::runtime_error(fmt::format("\"{}\" is a {}, not a number", key, value.type_name()));
}

// A new folder "vantrel_update_XXXXXX" in `parent` (Windows paths), mode 0700; nothing
// (with a log line) when it cannot be made.
std::optional<std::string> MakePrivateFolder(const std::string& parent) {
  const auto host = platform::ToHostPath(parent);
  if (!host) {
    LOG("self update: the temporary folder {} is outside the machine prefix", parent);
    return std::nullopt;
  }
  // mkdtemp rewrites the six X's in place, so it needs the string's writable buffer.
  std::string pattern = (*host / "vantrel_update_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    LOG("self update: no private folder in {}, errno {}", parent, errno);
    return std::nullopt;
  }
  // mkdtemp works on the host path, but callers get a Windows path: `parent` joined with the
  // created leaf name.
  return parent + "\\" + std::filesystem::path(pattern).filename().string();
}

void RemoveFolder(const std::string& windows_path) {
  if (auto host = platform::ToHostPath(windows_path)) base::RemoveTreeWithRetry(*host);
}

// A 3xx final code means the saved body is not the installer.
bool IsRedirect(std::int32_t http_code) { return http_code >= 300 && http_code <= 399; }

}  // namespace

json SelfUpdateRequestBody(const json& env_info, const config::GlobalConfig& config) {
  return {{"env_info", env_info},
          {"report_data", config.raw_config_copy},
          {"version", config.version.value_or(std::string())}};
}

PolicyAnswer ReadPolicyAnswer(const std::string& body) {
  PolicyAnswer answer;
  try {
    // Any throw while parsing or reading members leaves policy absent and puts the message in
    // parse_error.
    const json root = platform::ParseJson(body);
    const std::string msg = root.at("msg").get<std::string>();
    const json& data = root.at("data");
    if (!data.is_object()) throw std::runtime_error("\"data\" is not an object");
    SelfUpdatePolicy policy;
    policy.need_update = ReadInteger(data, "need_update");
    policy.policy_id = ReadInteger(data, "policy_id");
    policy.supply_id = ReadInteger(data, "supply_id");
    policy.download_url = data.at("download_url").get<std::string>();
    const auto sha256 = data.find("sha256");
    // A missing or non-string digest stays empty, and Update then refuses to download.
    if (sha256 != data.end() && sha256->is_string()) policy.sha256 = sha256->get<std::string>();
    // success does not depend on the policy: a parsed answer whose "msg" is not "SUCCESS" still
    // carries a policy, but IsNeedSelfUpdate returns false for it.
    answer.success = msg == "SUCCESS";
    answer.policy = std::move(policy);
  } catch (const std::exception& e) {
    answer.parse_error = e.what();
  }
  return answer;
}

bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string InstallerFileName() {
  // n is in 0..9999; for example, ticks 1234567 give vantrel_installer_4567.exe.
  return fmt::format("vantrel_installer_{}.exe", feedback::TicksOf(std::chrono::system_clock::now()) % 10000);
}

bool IsNeedSelfUpdate(config::GlobalConfig& config) {
  std::string body;
  try {
    // dump() can throw on invalid UTF-8 in the collected strings.
    body = SelfUpdateRequestBody(ToJson(BuildClientInfo()), config).dump();
  } catch (const json::exception& e) {
    LOG("post data json dump fail, message: {}", e.what());
    return false;
  }
  const std::string url = net::ChooseUrl(net::MakeBackendUrlPair(net::kDownloaderPolicyPath));
  net::HttpResponse response = net::PostJson(url, body);
  if (!net::IsUsableAnswer(response)) {
    // When the curl answer is unusable, the same body is posted once more through WinHTTP.
    response = net::WinHttpPost(url, body, "");
    if (!net::IsUsableAnswer(response)) {
      LOG("http request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
      return false;
    }
  }

  const PolicyAnswer answer = ReadPolicyAnswer(response.body);
  if (!answer.policy) {
    LOG("json parse fail, message: {}", answer.parse_error);
    return false;
  }
  if (!answer.success) return false;
  const SelfUpdatePolicy& policy = *answer.policy;
  LOG("self update policy: need_update {}, policy_id {}, supply_id {}", policy.need_update, policy.policy_id,
      policy.supply_id);
  {
    UpdateState& state = State();
    std::lock_guard lock(state.mutex);
    // Kept whatever need_update says, so a later Update still has a URL.
    state.download_url = policy.download_url;
    state.sha256 = policy.sha256;
  }
  // Only exactly 1 asks for an update; a boolean true also arrives here as 1.
  return policy.need_update == 1;
}

bool IsNeedSelfUpdate() { return IsNeedSelfUpdate(config::GlobalConfig::Get()); }

bool Update() {
  const std::string temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
  // The temporary folder must exist before mkdtemp can create a folder inside it.
  base::EnsureWindowsFolder(temp);
  std::string url;
  std::string sha256;
  {
    UpdateState& state = State();
    std::lock_guard lock(state.mutex);
    state.installer_path.clear();
    state.verified = false;
    url = state.download_url;
    sha256 = state.sha256;
  }
  // Without a digest to hold it to, nothing downloaded may run.
  if (!IsSha256Hex(sha256)) {
    LOG("self update refused: the policy gives no sha256 to check the installer against");
    return false;
  }
  // The download lands in a fresh folder only this user may enter, so the bytes checked
  // below are the bytes started: nobody else can replace the file in between.
  const auto folder = MakePrivateFolder(temp);
  if (!folder) return false;
  const std::string path = *folder + "\\" + InstallerFileName();
  {
    UpdateState& state = State();
    std::lock_guard lock(state.mutex);
    // Set before the download, so DownloadedInstallerPath names the file while it is being
    // written; verified is still false.
    state.installer_path = path;
  }

  net::HttpResponse response = net::CurlDownloadFile(url, path);
  if (net::IsFailed(response)) {
    // The WinHTTP fallback writes to the same path.
    response = net::WinHttpDownloadFile(url, path, nullptr);
    if (net::IsFailed(response)) {
      LOG("http download fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
      RemoveFolder(*folder);
      return false;
    }
  }
  // A transfer that succeeds can still end on a 3xx code, so this is checked separately from
  // IsFailed.
  if (IsRedirect(response.http_code)) {
    LOG("self update refused: the download ended on a redirect, http_code: {}", response.http_code);
    RemoveFolder(*folder);
    return false;
  }

  const auto host = platform::ToHostPath(path);
  // With no host path there is no digest, and the compare below refuses the file.
  const auto digest = host ? veraz::FileDigest(*host, veraz::HASH_SHA256) : std::nullopt;
  // The policy may send the hex in either case, so the comparison ignores case.
  if (!digest || !platform::EqualsNoCase(*digest, sha256)) {
    LOG("self update refused: sha256 of the download is {}, the policy says {}", digest.value_or("unreadable"),
        sha256);
    RemoveFolder(*folder);
    return false;
  }
  // host is known to be set here, because a digest exists only when it was.
  if (::chmod(host->c_str(), 0755) != 0) {
    LOG("self update: the installer cannot be made executable, errno {}", errno);
    RemoveFolder(*folder);
    return false;
  }
  UpdateState& state = State();
  std::lock_guard lock(state.mutex);
  // If another Update has replaced installer_path in the meantime, this file is not marked
  // verified.
  state.verified = state.installer_path == path;
  return true;
}

bool RelaunchInstaller() {
  std::string path;
  {
    UpdateState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.verified) return false;  // only a checked download is ever started
    path = state.installer_path;
  }
  const std::string arguments = base::BuildLaunchArguments({{"disable-self-update", "1"}});
  // A return code of 0 from LaunchProgram counts as started.
  return platform::LaunchProgram(path, arguments, false, {}, platform::kShowNormal) == 0;
}

std::string DownloadedInstallerPath() {
  UpdateState& state = State();
  std::lock_guard lock(state.mutex);
  // The path stays set after a failed Update whose folder was removed, so a non-empty result does
  // not mean the file exists.
  return state.installer_path;
}

}  // namespace tool
