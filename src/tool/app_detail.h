#pragma once
// The details of the app being installed, as the windows ask for them: the fetcher with
// this machine's client information.

#include <string>

#include "common/data/app_detail.h"

namespace tool {

fetcher::AppDetail FetchAppDetail(const std::string& package);

}  // namespace tool
