#pragma once
// Certificates are verified on every HTTPS exchange. VANTREL_CA_BUNDLE adds the CAs of
// one more bundle file to the system's own, for a private CA.

#include <optional>
#include <string>

#include <curl/curl.h>

namespace net {

// Lives as long as the transfer it was applied to: libcurl reads the bundle path from it
// when the TLS connection is set up.
class TlsVerification {
 public:
  TlsVerification();
  // Sets peer and host verification and, when configured, the extra CA bundle.
  void Apply(CURL* curl);

 private:
  std::optional<std::string> extra_bundle_;
};

// Makes sure libcurl's global state is set up once, before the first handle.
void EnsureCurlGlobal();

}  // namespace net
