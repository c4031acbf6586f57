/*
 * Builds the production and test URLs for one endpoint path, and picks between them by the debug
 * switch.
 */
#include "common/net/backend_url.h"

#include "common/base/product_values.h"
#include "platform/settings.h"

namespace net {

namespace {

std::string Join(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return {};
  base.append(path);
  return base;
}

}  // namespace

BackendUrlPair MakeBackendUrlPair(std::string_view path) {
  return BackendUrlPair{Join(platform::Setting(platform::SettingId::BackendUrl), path),
                        Join(platform::Setting(platform::SettingId::TestBackendUrl), path)};
}

const std::string& ChooseUrl(const BackendUrlPair& pair, bool api_debug_mode) {
  if (api_debug_mode && !pair.test.empty()) return pair.test;
  return pair.production;
}

const std::string& ChooseUrl(const BackendUrlPair& pair) { return ChooseUrl(pair, base::IsApiDebugMode()); }

}  // namespace net
