/*
 * Resolves each SettingId through a fixed table of rows, giving the environment variable's value
 * when it is set and not empty, else the row's built-in default. The environment is read again on
 * every call, and nothing is cached. ParseHostPort splits "host", "host:port" or "[v6]:port" text,
 * and ReportServiceEndpoint runs it over the report service setting with its default port. Two
 * more variables choose the renderer and an extra CA bundle.
 */
#include "platform/settings.h"

#include <charconv>
#include <cstdlib>

namespace platform {
namespace {

// One row per setting: the id it answers, the variable that overrides it, the default used
// otherwise, and whether its value must stay out of logs.
struct SettingInfo {
  SettingId id;
  const char* env;
  const char* fallback;
  bool secret;
};

// Development defaults. A release points these at its own services and keys through the
// environment or its build; the tests point them at the local testbed.
constexpr SettingInfo kSettings[] = {
    {SettingId::BackendUrl, "VANTREL_BACKEND_URL", "https://api.vantrel.example", false},
    {SettingId::TestBackendUrl, "VANTREL_TEST_BACKEND_URL", "https://api-test.vantrel.example", false},
    {SettingId::ReportService, "VANTREL_REPORT_SERVICE", "report.vantrel.example:8081", false},
    {SettingId::SupportUrl, "VANTREL_SUPPORT_URL", "https://support.vantrel.example", false},
    {SettingId::SupportAvatarUrl, "VANTREL_SUPPORT_AVATAR_URL", "https://support.vantrel.example/static/product-logo.png", false},
    {SettingId::AgreementUrl, "VANTREL_AGREEMENT_URL", "https://www.vantrel.example/legal/agreement.html", false},
    {SettingId::PrivacyUrl, "VANTREL_PRIVACY_URL", "https://www.vantrel.example/legal/privacy.html", false},
    {SettingId::FeedbackGroupNumber, "VANTREL_FEEDBACK_GROUP", "731405286", false},
    {SettingId::FeedbackGroupLink, "VANTREL_FEEDBACK_GROUP_LINK", "https://groups.vantrel.example/join?group=731405286", false},
    {SettingId::FeedbackProductNumber, "VANTREL_FEEDBACK_PRODUCT", "482913", false},
    {SettingId::ReportAppKey, "VANTREL_REPORT_APP_KEY", "vtr-installer-app-7f3c21", true},
    {SettingId::ReportDebugKey, "VANTREL_REPORT_DEBUG_KEY", "VtrDebugKey2026A", true},
    {SettingId::RsaPublicKey, "VANTREL_RSA_PUBLIC_KEY",
     "-----BEGIN PUBLIC KEY-----\n"
     "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDBsK78GLy/K0GX2TK/aLIoyJh7\n"
     "CIyHR5KQU5YJwAWNtlQpaQSd1MoVaPi7KXrSDNI48RjC+OwPm7MAAgQ9rQCmZSQC\n"
     "n0nUabtLgjgKIPQWdvWnX0o9mXubF1UxEVtsgoR1K+uz6/i3WLcqfCF8SVqb+U9O\n"
     "6NjJurGiJYmLSKvZnQIDAQAB\n"
     "-----END PUBLIC KEY-----\n",
     false},
    {SettingId::SessionKey, "VANTREL_SESSION_KEY", "5A17C3E09B4D2F68", true},
    {SettingId::SessionKeyEncrypted, "VANTREL_SESSION_KEY_ENCRYPTED",
     "nZQG7NEzUPTgKyQGFa4dTAksQy5BC0eR3SF+7khuIzOH+eMQagvPUEyxI+h+Jhl0siZONwLWuA0BrOFne1LHkgLF"
     "uyOLo31lmLWLMJAeeN9nAHh/hbY0Wucc2G+W9cb/h1Z51RoH7My4CMUMUqHxOKjCnAjQpUwreEjwLngz2WU=",
     true},
};

// A linear scan of the table that returns the first row whose id matches.
const SettingInfo& Info(SettingId id) {
  for (const SettingInfo& info : kSettings)
    if (info.id == id) return info;
  return kSettings[0];  // unreachable: every id has a row
}

// An empty variable counts as unset, so "VANTREL_X=" falls back to the default.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The whole text must be decimal digits with a value in 1..65535: "8081" gives 8081, while "",
// "0", "65536", "80a" and "+80" give nullopt; a value too large for unsigned fails in from_chars.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string Setting(SettingId id) {
  const SettingInfo& info = Info(id);
  if (auto value = Env(info.env)) return *value;
  return info.fallback;
}

const char* SettingEnvName(SettingId id) { return Info(id).env; }

bool IsSecretSetting(SettingId id) { return Info(id).secret; }

// The bracketed form takes the host between '[' and the first ']' ("[]" is refused), then either
// nothing (default port) or ':' and a port, so "[::1]:9000" gives host "::1" and port 9000; this
// branch returns without the host character check below.
std::optional<HostPort> ParseHostPort(std::string_view text, std::uint16_t default_port) {
  HostPort out;
  out.port = default_port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      auto port = ParsePort(rest.substr(1));
      if (!port) return std::nullopt;
      out.port = *port;
    }
    return out;
  }
  // With more than one colon, rfind and find disagree and the text is refused: "host:80" splits,
  // "a:b:80" does not.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(text);
  } else {
    if (text.find(':') != colon) return std::nullopt;  // a bare IPv6 address needs brackets
    out.host = std::string(text.substr(0, colon));
    auto port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    out.port = *port;
  }
  // ":80" leaves an empty host; control characters, spaces, '/' and '@' are refused, so URL-like
  // or user@host text does not pass as a host.
  if (out.host.empty()) return std::nullopt;
  for (char c : out.host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@') return std::nullopt;
  return out;
}

// A malformed setting gives nullopt rather than falling back to the built-in default.
std::optional<HostPort> ReportServiceEndpoint() {
  return ParseHostPort(Setting(SettingId::ReportService), kReportServicePort);
}

// The match is exact and case-sensitive, so "SDL" leaves the choice at Auto.
UiChoice UiOverride() {
  auto value = Env("VANTREL_UI");
  if (!value) return UiChoice::Auto;
  if (*value == "sdl") return UiChoice::Sdl;
  if (*value == "headless") return UiChoice::Headless;
  return UiChoice::Auto;
}

std::optional<std::string> ExtraCaBundle() { return Env("VANTREL_CA_BUNDLE"); }

}  // namespace platform
