#pragma once

#include <curl/curl.h>

#include <string>

#include "veraz/options.h"

namespace veraz {

// Certificates are always verified. VANTREL_CA_BUNDLE, when set, names a CA bundle
// (for a private CA) that libcurl uses for the check.
void ApplyTlsOptions(CURL* curl, const Options& options);

// Where a transfer of `url` may go: http and https only, at most 10 redirects, and from
// https only to https.
void ApplyRedirectRules(CURL* curl, const std::string& url, const Options& options);

}  // namespace veraz
