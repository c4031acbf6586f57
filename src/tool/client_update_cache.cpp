/*
 * Yields the component list, trying the table's per-channel copy first only when sdk_product is
 * set, and the backend request otherwise. ManifestComponentSource forwards to it with the config
 * and table it stores.
 */
#include "tool/client_update_cache.h"

#include <utility>

#include "tool/client_update_request.h"

namespace tool {

std::optional<task::ClientUpdateInfo> ObtainComponentList(config::GlobalConfig& config, task::OemTable& table) {
  const bool for_app = !config.sdk_product.empty();
  const std::uint64_t channel_id = config.channel_id.value_or(0);
  std::optional<task::ClientUpdateInfo> list;
  if (for_app) list = table.GetClientUpdateInfo(channel_id);
  if (!list) list = RequestClientUpdateInfo(config);
  if (for_app && list) table.SetClientUpdateInfo(channel_id, *list);
  return list;
}

// The config is held by reference and must outlive the source.
ManifestComponentSource::ManifestComponentSource(config::GlobalConfig& config, std::shared_ptr<task::OemTable> table)
    : config_(config), table_(std::move(table)) {}

std::optional<task::ClientUpdateInfo> ManifestComponentSource::ObtainComponentList() {
  return tool::ObtainComponentList(config_, *table_);
}

}  // namespace tool
