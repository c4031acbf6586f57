#include "impl/install_state_publisher.h"

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/ipc_querier.h"
#include "common/base/log.h"

namespace impl {
namespace {

class MissingStore : public InstallStateStore {
 public:
  bool SaveInstallState(const std::string& package_name, const std::string& install_state) override {
    LOG("install state of {} not stored: install-state table not available ({})", package_name, install_state);
    return false;
  }
};

}  // namespace

std::shared_ptr<InstallStateStore> MissingInstallStateStore() { return std::make_shared<MissingStore>(); }

IpcInstallStatePublisher::IpcInstallStatePublisher(base::IpcEndpoint& endpoint,
                                                   std::shared_ptr<InstallStateStore> store)
    : endpoint_(endpoint), store_(store ? std::move(store) : MissingInstallStateStore()) {}

void IpcInstallStatePublisher::SendInstallState(const task::InstallStateUpdate& update) {
  PublishInstallState(MakeInstallStateRecord(update));
}

void IpcInstallStatePublisher::PublishInstallState(const InstallStateRecord& record) {
  if (const auto stored = MapStoredState(record)) {
    store_->SaveInstallState(stored->pkgname, base::IpcJsonText(InstallStateRecordJson(*stored)));
  }
  const base::IpcPacket packet =
      endpoint_.NewPacket(base::kClientPczonSdk, kMsgInstallState, InstallStateRecordJson(record), false);
  endpoint_.Send(packet, true);
  endpoint_.Send(packet, false);
}

void IpcInstallStatePublisher::QueryStopDownload(std::uint64_t channel_id, std::chrono::milliseconds timeout) {
  base::IpcJson data = base::IpcJson::object();
  data["channel_id"] = channel_id;
  const base::IpcQueryResult result =
      base::IpcQuerier(endpoint_).Query(base::kClientPreFetcher, kQueryStopDownload, std::move(data), timeout);
  LOG("stop query for channel {}: result {}", channel_id, result.code);
}

}  // namespace impl
