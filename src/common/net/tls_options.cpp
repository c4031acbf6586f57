/*
 * Configures libcurl handles to verify peer and host certificates and, when a platform setting
 * names one, loads an extra CA file into each TLS context libcurl builds; also guards libcurl's
 * one-time global init.
 */
#include "common/net/tls_options.h"

#include <mutex>

#include <openssl/ssl.h>

#include "common/base/log.h"
#include "platform/settings.h"

namespace net {

namespace {

// Adds the extra bundle to the store libcurl already filled with the system CAs.
CURLcode AddExtraCa(CURL*, void* ssl_ctx, void* user) {
  const auto* bundle = static_cast<const std::string*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // A load failure is only logged: returning CURLE_OK lets the handshake go on with the system CAs
  // alone.
  if (SSL_CTX_load_verify_locations(ctx, bundle->c_str(), nullptr) != 1) {
    LOG("extra CA bundle not loaded: {}", *bundle);
  }
  return CURLE_OK;
}

}  // namespace

void EnsureCurlGlobal() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the single init has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TlsVerification::TlsVerification() : extra_bundle_(platform::ExtraCaBundle()) {}

void TlsVerification::Apply(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (extra_bundle_) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &*extra_bundle_);
  }
}

}  // namespace net
