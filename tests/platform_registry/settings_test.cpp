/*
 * Checks the settings layer: every SettingId maps to an environment variable starting with
 * "VANTREL_", and Setting returns that variable's value when it is non-empty and a built-in
 * default otherwise. Further tests pin the variable names and secret flags, check the shape of
 * each default, including that the PEM key parses as RSA-1024 through OpenSSL, and trace
 * ParseHostPort over accepted and rejected endpoint texts. The last test covers the UI choice and
 * the extra CA bundle path. Environment variables are changed through ScopedEnv, except in the
 * defaults test, which unsets every variable directly.
 */
#include "platform/settings.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

using platform::SettingId;

// The fifteen settings that the loops below walk; a SettingId missing from this list is not
// covered by the default-and-override check.
constexpr SettingId kAll[] = {
    SettingId::BackendUrl,          SettingId::TestBackendUrl,   SettingId::ReportService,
    SettingId::SupportUrl,          SettingId::SupportAvatarUrl, SettingId::AgreementUrl,
    SettingId::PrivacyUrl,          SettingId::FeedbackGroupNumber, SettingId::FeedbackGroupLink,
    SettingId::FeedbackProductNumber, SettingId::ReportAppKey,   SettingId::ReportDebugKey,
    SettingId::RsaPublicKey,        SettingId::SessionKey,       SettingId::SessionKeyEncrypted,
};

// The empty string counts as not all digits; each char is cast to unsigned char because
// std::isdigit is undefined for negative values other than EOF.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

TEST(Settings, EachHasADefaultAndAnOverride) {
  for (SettingId id : kAll) {
    const char* env = platform::SettingEnvName(id);
    SCOPED_TRACE(env);
    // rfind with start position 0 can only match at the front, so a result of 0 means the name
    // begins with the prefix.
    ASSERT_EQ(std::string(env).rfind("VANTREL_", 0), 0u);
    support::ScopedEnv guard(env);
    guard.Unset();
    const std::string fallback = platform::Setting(id);
    EXPECT_FALSE(fallback.empty());
    guard.Set("override-value");
    EXPECT_EQ(platform::Setting(id), "override-value");
    guard.Set("");  // empty counts as unset
    // The fallback read while the variable was unset is the expected value, so an empty override
    // must give back exactly the built-in default.
    EXPECT_EQ(platform::Setting(id), fallback);
  }
}

TEST(Settings, NamesOthersRelyOnAreFixed) {
  EXPECT_STREQ(platform::SettingEnvName(SettingId::BackendUrl), "VANTREL_BACKEND_URL");
  EXPECT_STREQ(platform::SettingEnvName(SettingId::TestBackendUrl), "VANTREL_TEST_BACKEND_URL");
  EXPECT_STREQ(platform::SettingEnvName(SettingId::ReportService), "VANTREL_REPORT_SERVICE");
  EXPECT_STREQ(platform::SettingEnvName(SettingId::SupportUrl), "VANTREL_SUPPORT_URL");
  for (SettingId id : {SettingId::ReportAppKey, SettingId::ReportDebugKey, SettingId::SessionKey,
                       SettingId::SessionKeyEncrypted})
    EXPECT_TRUE(platform::IsSecretSetting(id)) << platform::SettingEnvName(id);
  EXPECT_FALSE(platform::IsSecretSetting(SettingId::BackendUrl));
}

// The built-in values have the shapes their users depend on.
TEST(Settings, DefaultsHaveTheirFormats) {
  for (SettingId id : kAll) ::unsetenv(platform::SettingEnvName(id));
  // Length and digit checks together pin the numbers to a fixed width, for example six digits for
  // the product number.
  EXPECT_EQ(platform::Setting(SettingId::FeedbackProductNumber).size(), 6u);
  EXPECT_TRUE(AllDigits(platform::Setting(SettingId::FeedbackProductNumber)));
  EXPECT_EQ(platform::Setting(SettingId::FeedbackGroupNumber).size(), 9u);
  EXPECT_TRUE(AllDigits(platform::Setting(SettingId::FeedbackGroupNumber)));
  EXPECT_EQ(platform::Setting(SettingId::ReportDebugKey).size(), 16u);
  EXPECT_EQ(platform::Setting(SettingId::SessionKey).size(), 16u);
  EXPECT_EQ(platform::Setting(SettingId::SessionKeyEncrypted).size(), 172u);
  for (SettingId id : {SettingId::BackendUrl, SettingId::TestBackendUrl, SettingId::SupportUrl,
                       SettingId::AgreementUrl, SettingId::PrivacyUrl})
    EXPECT_EQ(platform::Setting(id).rfind("https://", 0), 0u) << platform::SettingEnvName(id);

  const std::string pem = platform::Setting(SettingId::RsaPublicKey);
  // A read-only memory BIO over the string; it is freed as soon as the key has been read, and the
  // key itself is freed after the checks.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  // 1024 bits gives the 128-byte block that the encrypted session key below must fill.
  EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EVP_PKEY_free(key);

  // 172 base64 characters are the 128 bytes of one RSA-1024 block.
  const std::string encrypted = platform::Setting(SettingId::SessionKeyEncrypted);
  // EVP_DecodeBlock does not strip padding: 172 characters are 43 groups of 4, each giving 3
  // bytes, so 43 * 3 = 129. The buffer of 192 leaves room for this.
  unsigned char decoded[192];
  EXPECT_EQ(EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(encrypted.data()),
                            static_cast<int>(encrypted.size())),
            129);  // 129 with the one "=" of padding counted
}

TEST(Settings, ReportServiceEndpointParses) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, int>> want;
  };
  // A port is optional and defaults to the second argument; an IPv6 host needs brackets, the port
  // must be 1 to 65535 with nothing after it, and an empty host, user info or a scheme is
  // rejected.
  const Case cases[] = {
      {"127.0.0.1:9000", std::pair<std::string, int>{"127.0.0.1", 9000}},
      {"report.example", std::pair<std::string, int>{"report.example", 8081}},
      {"[::1]:18081", std::pair<std::string, int>{"::1", 18081}},
      {"[::1]", std::pair<std::string, int>{"::1", 8081}},
      {":8081", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:80x", std::nullopt},
      {"::1:80", std::nullopt},
      {"[::1]80", std::nullopt},
      {"user@host:80", std::nullopt},
      {"http://host", std::nullopt},
  };
  for (const Case& c : cases) {
    // Passing kReportServicePort as the default is why "report.example" and "[::1]" come back with
    // port 8081.
    auto got = platform::ParseHostPort(c.text, platform::kReportServicePort);
    // ASSERT stops at the first wrong accept or reject, so the optional is never dereferenced when
    // it is empty.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->host, c.want->first) << c.text;
      EXPECT_EQ(got->port, c.want->second) << c.text;
    }
  }
  support::ScopedEnv guard("VANTREL_REPORT_SERVICE");
  guard.Unset();
  ASSERT_TRUE(platform::ReportServiceEndpoint().has_value());
  // With the variable unset, the built-in endpoint must itself parse and use the default port.
  EXPECT_EQ(platform::ReportServiceEndpoint()->port, 8081);
  guard.Set("127.0.0.1:40001");
  EXPECT_EQ(platform::ReportServiceEndpoint()->host, "127.0.0.1");
  EXPECT_EQ(platform::ReportServiceEndpoint()->port, 40001);
}

TEST(Settings, UiAndCaBundleOverrides) {
  support::ScopedEnv ui("VANTREL_UI");
  struct Case {
    const char* value;
    platform::UiChoice want;
  };
  // Only the exact lowercase words are recognised; "SDL2" and the empty string both fall back to
  // Auto.
  for (const Case& c : {Case{"sdl", platform::UiChoice::Sdl}, Case{"headless", platform::UiChoice::Headless},
                        Case{"", platform::UiChoice::Auto}, Case{"SDL2", platform::UiChoice::Auto}}) {
    ui.Set(c.value);
    EXPECT_EQ(platform::UiOverride(), c.want) << c.value;
  }
  ui.Unset();
  EXPECT_EQ(platform::UiOverride(), platform::UiChoice::Auto);

  support::ScopedEnv ca("VANTREL_CA_BUNDLE");
  ca.Unset();
  // An unset variable yields no path at all rather than an empty one.
  EXPECT_FALSE(platform::ExtraCaBundle().has_value());
  ca.Set("/etc/ssl/private-ca.pem");
  EXPECT_EQ(platform::ExtraCaBundle().value_or(""), "/etc/ssl/private-ca.pem");
}

}  // namespace
