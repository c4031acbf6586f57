#pragma once

#include <curl/curl.h>

#include "veraz/options.h"

namespace veraz {

// Certificates are always verified. VANTREL_CA_BUNDLE, when set, names a CA bundle
// (for a private CA) that libcurl uses for the check.
void ApplyTlsOptions(CURL* curl, const Options& options);

}  // namespace veraz
