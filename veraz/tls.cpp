/*
 * Sets the libcurl options for certificate checks and for where a transfer may be redirected. Each
 * option is set separately. A refusal is only logged through EngineLog, not returned, so the
 * handle keeps whichever settings did take.
 */
#include "veraz/tls.h"

#include <cstdlib>

#include "platform/text.h"
#include "veraz/engine_log.h"

namespace veraz {

namespace {

constexpr long kMaxRedirects = 10;

}  // namespace

void ApplyTlsOptions(CURL* curl, const Options& options) {
  // VERIFYHOST 2 requires the certificate's name to match the host; VERIFYPEER 1 requires a chain
  // to a trusted CA.
  CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (code != CURLE_OK)
    EngineLog(options, "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) failed, return: %ld.\n",
              static_cast<long>(code));
  code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (code != CURLE_OK)
    EngineLog(options, "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) failed, return: %ld.\n",
              static_cast<long>(code));
  const char* bundle = std::getenv("VANTREL_CA_BUNDLE");
  // An unset or empty variable leaves libcurl's default CA store in use.
  if (bundle != nullptr && *bundle != '\0') {
    code = curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    if (code != CURLE_OK)
      EngineLog(options, "curl_easy_setopt(curl, CURLOPT_CAINFO, bundle) failed, return: %ld.\n",
                static_cast<long>(code));
  }
}

void ApplyRedirectRules(CURL* curl, const std::string& url, const Options& options) {
  const bool secure = platform::StartsWithNoCase(platform::TrimAscii(url), "https:");
  const CURLcode protocols = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode redirects = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  const CURLcode hops = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (protocols != CURLE_OK || redirects != CURLE_OK || hops != CURLE_OK) {
    // Only the first failed code is logged, checked in the order protocols, redirects, hops.
    EngineLog(options, "Setting the redirect rules failed, return: %ld.\n",
              static_cast<long>(protocols != CURLE_OK ? protocols : redirects != CURLE_OK ? redirects : hops));
  }
}

}  // namespace veraz
