#pragma once
// The component list with the local cache first: an installer started for an app keeps
// the backend's answer per channel and reuses it.

#include <cstdint>
#include <memory>
#include <optional>

#include "global_config/global_config.h"
#include "task/component.h"
#include "task/task_seams.h"

namespace tool {

// The cached lists of the local table, one per channel.
class ClientUpdateInfoStore {
 public:
  virtual ~ClientUpdateInfoStore() = default;
  virtual std::optional<task::ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t channel_id) = 0;
  virtual void SetClientUpdateInfo(std::uint64_t channel_id, const task::ClientUpdateInfo& info) = 0;
  virtual void Delete(std::uint64_t channel_id) = 0;
};

// Stand-in until the local tables land: finds nothing and stores nothing.
class NoClientUpdateInfoStore : public ClientUpdateInfoStore {
 public:
  std::optional<task::ClientUpdateInfo> GetClientUpdateInfo(std::uint64_t) override { return std::nullopt; }
  void SetClientUpdateInfo(std::uint64_t, const task::ClientUpdateInfo&) override {}
  void Delete(std::uint64_t) override {}
};

// With sdk_product set: the cached list of the channel when there is one, else the
// request; a list obtained is stored (again) for the channel. Without sdk_product: the
// request alone.
std::optional<task::ClientUpdateInfo> ObtainComponentList(config::GlobalConfig& config, ClientUpdateInfoStore& store);

// The component-info step's source of the install task.
class ManifestComponentSource : public task::ComponentSource {
 public:
  // A null store stands for the stand-in that finds and stores nothing.
  ManifestComponentSource(config::GlobalConfig& config, std::shared_ptr<ClientUpdateInfoStore> store);
  std::optional<task::ClientUpdateInfo> ObtainComponentList() override;

 private:
  config::GlobalConfig& config_;
  std::shared_ptr<ClientUpdateInfoStore> store_;
};

}  // namespace tool
