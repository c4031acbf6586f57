#pragma once
// Every backend call site holds the same path on the production and on the test host.

#include <string>
#include <string_view>

namespace net {

struct BackendUrlPair {
  std::string production;
  std::string test;
};

// The path appended to the configured base URLs (VANTREL_BACKEND_URL and
// VANTREL_TEST_BACKEND_URL, or their built-in defaults). A trailing '/' of a base is
// dropped so the path's own '/' is the only one.
BackendUrlPair MakeBackendUrlPair(std::string_view path);

// The test URL when the debug switch is on and the test URL is not empty; otherwise the
// production URL.
const std::string& ChooseUrl(const BackendUrlPair& pair, bool api_debug_mode);

// Same, with the "api_debug_mode" switch read from the registry now.
const std::string& ChooseUrl(const BackendUrlPair& pair);

}  // namespace net
