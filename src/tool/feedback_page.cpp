/*
 * Builds the support page address and the clipboard text for a feedback request, then opens them.
 * FeedbackPageUrl gathers machine facts, the version and the error or diagnosis text into
 * pipe-separated fields and escapes each one through QueryValue. ErrorCodeText renders the
 * config's error and its four sub-codes. OpenFeedbackPage and OpenFeedbackUrl can start a
 * diagnosis, copy its path with the error code to the clipboard, and open the page in the browser.
 */
#include "tool/feedback_page.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/base/product_settings.h"
#include "common/base/product_values.h"
#include "common/feedback/diagnosis.h"
#include "common/feedback/machine_facts.h"
#include "global_config/global_config.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace tool {

namespace {

// Machine and registry values go into the query as they are, but for the few characters
// that would end the value or change its meaning there ('&', '#', '%', '+' and controls):
// a processor or adapter name holding one must not cut or forge the query.
std::string QueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&' || c == '#' || c == '%' || c == '+' || byte < 0x20 || byte == 0x7f) {
      // Each escaped byte becomes '%' and two upper-case hex digits: "A&B" gives "A%26B" and a
      // line feed gives "%0A", while spaces pass unchanged.
      out += fmt::format("%{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string NullIfEmpty(std::string value) { return value.empty() ? std::string("null") : value; }

std::string Joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) {
    // The separator is added only once the output holds text, so an empty leading name adds none:
    // "" followed by "b" gives "b".
    if (!out.empty()) out.append(separator);
    out.append(name);
  }
  return out;
}

std::string SupportBase() {
  std::string base = platform::Setting(platform::SettingId::SupportUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void OpenInBrowser(const std::string& url) {
  // Not waited for; a browser that cannot be started leaves no trace.
  platform::LaunchProgram(url, "", false, {}, platform::kShowNormal);
}

}  // namespace

std::string ErrorCodeText(const config::GlobalConfig& config) {
  // Error 1 with sub-codes 404, 7, 0 and 0 gives "code-1-d0-404-d1-7-d2-0-d3-0".
  return fmt::format("code-{}-d0-{}-d1-{}-d2-{}-d3-{}", config.error_code.load(), config.sub_codes[0].load(),
                     config.sub_codes[1].load(), config.sub_codes[2].load(), config.sub_codes[3].load());
}

std::string ErrorCodeText() { return ErrorCodeText(config::GlobalConfig::Get()); }

std::string FeedbackPageUrl(const config::GlobalConfig& config, std::string_view diagnosis_or_error) {
  const auto machine = feedback::CurrentMachineFacts();
  const std::string device_id = machine->DeviceId();
  const std::string nickname =
      std::string(kFeedbackNicknamePrefix) + (device_id.size() > 4 ? device_id.substr(device_id.size() - 4) : device_id);
  const std::string client_info =
      fmt::format("{}|{}|{}", machine->ProcessorName(), Joined(feedback::DistinctSorted(machine->DisplayAdapterNames()), ";"),
                  machine->PhysicalMemoryBytes() >> 30);
  std::string client_version = config.version.value_or(std::string());
  // Without a configured version, the main version, the registered engine version and the maker
  // name are used instead.
  if (client_version.empty()) {
    client_version = fmt::format("{}|{}|{}", base::ReadMainVersion(),
                                 base::ProductSettings::Get().RegisteredVersion(base::kKindEngine), kMakerName);
  }
  const std::string os_version = fmt::format("windows|{}", machine->WindowsVersionText());
  const std::string custom_info =
      fmt::format("{}|{}|{}|{}|{}|{}", kFeedbackSourceTag, NullIfEmpty(std::string(diagnosis_or_error)), "null",
                  "null", "null", 0);

  return fmt::format(
      "{}/product/{}?nickname={}&avatar=\"{}\"&openid={}&clientInfo={}&clientVersion={}&osVersion={}&customInfo={}",
      SupportBase(), platform::Setting(platform::SettingId::FeedbackProductNumber), QueryValue(nickname),
      platform::Setting(platform::SettingId::SupportAvatarUrl), QueryValue(device_id), QueryValue(client_info),
      QueryValue(client_version), QueryValue(os_version), QueryValue(custom_info));
}

std::string ClipboardText(std::string_view remote_path, std::string_view error_text) {
  // Without a remote path, the "Diagnosis Path" line is left out.
  if (remote_path.empty()) return fmt::format("Channel Id: {}\n{}", base::ReadChannelId(), error_text);
  return fmt::format("Diagnosis Path: {}\nChannel Id: {}\n{}", remote_path, base::ReadChannelId(), error_text);
}

void CopyDiagnosisToClipboard(std::string_view remote_path, std::string_view error_text) {
  // Nothing to tell the user when it fails: the text was a convenience.
  platform::PutOnClipboard(ClipboardText(remote_path, error_text));
}

void OpenFeedbackUrl(const std::string& url, bool with_diagnosis) {
  OpenInBrowser(url);
  // Here the browser opens before the diagnosis starts; OpenFeedbackPage runs the diagnosis first
  // because its path goes into the address.
  if (with_diagnosis) CopyDiagnosisToClipboard(feedback::StartDiagnosis().value_or(""), ErrorCodeText());
}

void OpenFeedbackPage(bool with_diagnosis) {
  std::string second_field;
  if (with_diagnosis) {
    const std::optional<std::string> remote_path = feedback::StartDiagnosis();
    // The diagnosis path goes into the page when there is one, and the error code text otherwise.
    second_field = remote_path.value_or(ErrorCodeText());
    CopyDiagnosisToClipboard(remote_path.value_or(""), ErrorCodeText());
  } else {
    second_field = ErrorCodeText();
  }
  OpenInBrowser(FeedbackPageUrl(config::GlobalConfig::Get(), second_field));
}

}  // namespace tool
