/*
 * Reads the proxy environment variables for a request scheme: the scheme's own pair first, then
 * the all-proxy pair, pairing the first non-empty value with the bypass list.
 */
#include "common/net/system_proxy.h"

#include <cstdlib>

namespace net {

namespace {

std::string Env(const char* lower, const char* upper) {
  // The lowercase name wins over the uppercase one, and a variable set to an empty string counts
  // as unset.
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

std::optional<SystemProxy> ReadSystemProxy(std::string_view scheme) {
  std::string proxy = scheme == "https" ? Env("https_proxy", "HTTPS_PROXY") : Env("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) proxy = Env("all_proxy", "ALL_PROXY");
  if (proxy.empty()) return std::nullopt;
  return SystemProxy{proxy, Env("no_proxy", "NO_PROXY")};
}

}  // namespace net
