#pragma once
// The component list with the local cache first: an installer started for an app keeps
// the backend's answer per channel and reuses it.

#include <memory>
#include <optional>

#include "global_config/global_config.h"
#include "task/component.h"
#include "task/task_seams.h"

namespace tool {

// With sdk_product set: the kept list of the channel when there is one, else the
// request; a list obtained is kept (again) for the channel. Without sdk_product: the
// request alone.
std::optional<task::ClientUpdateInfo> ObtainComponentList(config::GlobalConfig& config, task::OemTable& table);

// The component-info step's source of the install task, over the task's own table.
class ManifestComponentSource : public task::ComponentSource {
 public:
  ManifestComponentSource(config::GlobalConfig& config, std::shared_ptr<task::OemTable> table);
  std::optional<task::ClientUpdateInfo> ObtainComponentList() override;

 private:
  config::GlobalConfig& config_;
  std::shared_ptr<task::OemTable> table_;
};

}  // namespace tool
