#include "veraz/tls.h"

#include <cstdlib>

#include "veraz/engine_log.h"

namespace veraz {

void ApplyTlsOptions(CURL* curl, const Options& options) {
  CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (code != CURLE_OK)
    EngineLog(options, "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) failed, return: %ld.\n",
              static_cast<long>(code));
  code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (code != CURLE_OK)
    EngineLog(options, "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) failed, return: %ld.\n",
              static_cast<long>(code));
  const char* bundle = std::getenv("VANTREL_CA_BUNDLE");
  if (bundle != nullptr && *bundle != '\0') {
    code = curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    if (code != CURLE_OK)
      EngineLog(options, "curl_easy_setopt(curl, CURLOPT_CAINFO, bundle) failed, return: %ld.\n",
                static_cast<long>(code));
  }
}

}  // namespace veraz
