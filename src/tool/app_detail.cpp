/*
 * Wraps the shared app-detail fetcher and passes a lambda that builds and serialises this
 * machine's client information only when the fetcher calls it.
 */
#include "tool/app_detail.h"

#include "tool/client_info.h"

namespace tool {

fetcher::AppDetail FetchAppDetail(const std::string& package) {
  return fetcher::FetchAppDetail(package, [] { return ToJson(BuildClientInfo()); });
}

}  // namespace tool
