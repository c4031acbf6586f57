#pragma once
// The user's system proxy configuration, as the usual proxy environment variables give
// it: "https_proxy"/"HTTPS_PROXY" for HTTPS, "http_proxy"/"HTTP_PROXY" for HTTP, then
// "all_proxy"/"ALL_PROXY"; the bypass list from "no_proxy"/"NO_PROXY".

#include <optional>
#include <string>
#include <string_view>

namespace net {

struct SystemProxy {
  std::string proxy;   // a fixed proxy server
  std::string bypass;  // hosts reached directly, comma separated
};

// The fixed proxy for a request of `scheme` ("http" or "https"), when one is configured.
std::optional<SystemProxy> ReadSystemProxy(std::string_view scheme);

}  // namespace net
