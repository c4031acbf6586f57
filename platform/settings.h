#pragma once
// Settings that are ours to choose: each has a built-in default and an environment
// override VANTREL_<NAME>. An empty variable counts as unset. Keys and secrets among them
// must never be logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class SettingId {
  BackendUrl,             // VANTREL_BACKEND_URL: production backend base URL
  TestBackendUrl,         // VANTREL_TEST_BACKEND_URL: test backend base URL
  ReportService,          // VANTREL_REPORT_SERVICE: host:port of the report service
  SupportUrl,             // VANTREL_SUPPORT_URL: base URL of the support site
  SupportAvatarUrl,       // VANTREL_SUPPORT_AVATAR_URL: default product logo on the support site
  AgreementUrl,           // VANTREL_AGREEMENT_URL: user agreement page
  PrivacyUrl,             // VANTREL_PRIVACY_URL: privacy policy page
  FeedbackGroupNumber,    // VANTREL_FEEDBACK_GROUP: default messenger group number (9 digits)
  FeedbackGroupLink,      // VANTREL_FEEDBACK_GROUP_LINK: default group join link
  FeedbackProductNumber,  // VANTREL_FEEDBACK_PRODUCT: feedback product number (6 digits)
  ReportAppKey,           // VANTREL_REPORT_APP_KEY: report client application key (secret)
  ReportDebugKey,         // VANTREL_REPORT_DEBUG_KEY: report client debug key, 16 ASCII (secret)
  RsaPublicKey,           // VANTREL_RSA_PUBLIC_KEY: report service public key, PEM
  SessionKey,             // VANTREL_SESSION_KEY: fallback session key, 16 characters (secret)
  SessionKeyEncrypted,    // VANTREL_SESSION_KEY_ENCRYPTED: that key RSA-encrypted, base64 (172)
};

// The override when set and not empty, else the built-in default.
std::string Setting(SettingId id);

// "VANTREL_BACKEND_URL", ...
const char* SettingEnvName(SettingId id);

// True for the settings whose values must stay out of logs and events.
bool IsSecretSetting(SettingId id);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// The report service endpoint: "host", "host:port" or "[v6]:port"; the port defaults to
// 8081. nullopt when the setting is malformed (empty host, port not in 1..65535).
std::optional<HostPort> ReportServiceEndpoint();
std::optional<HostPort> ParseHostPort(std::string_view text, std::uint16_t default_port);

constexpr std::uint16_t kReportServicePort = 8081;

// VANTREL_UI: "sdl" or "headless" forces a renderer; anything else leaves the choice.
enum class UiChoice { Auto, Sdl, Headless };
UiChoice UiOverride();

// VANTREL_CA_BUNDLE: an extra CA bundle file for TLS verification, when set.
std::optional<std::string> ExtraCaBundle();

}  // namespace platform
