/*
 * Provides two implementations of the peer notifications. One only logs that nothing was sent; the
 * other forwards both calls to the base switch-mode IPC helpers over the process's endpoint.
 */
#include "impl/switch_mode_peers.h"

#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "common/base/switch_mode_ipc.h"

namespace impl {
namespace {

class MissingPeers : public SwitchModePeers {
 public:
  void TellStore(std::optional<bool>, std::optional<bool>) override {
    LOG("switch mode message to the store not sent: peer messaging not available");
  }
  void QueryAssistant() override { LOG("assistant query not sent: peer messaging not available"); }
};

class IpcPeers : public SwitchModePeers {
 public:
  void TellStore(std::optional<bool> show_tray, std::optional<bool> show_main_window) override {
    // The endpoint is looked up on each call rather than held.
    base::SendSwitchModeToStore(base::IpcEndpoint::Process(), show_tray, show_main_window);
  }
  void QueryAssistant() override { base::QueryAssistantAfterSwitch(base::IpcEndpoint::Process()); }
};

}  // namespace

// Each call makes a new object. The ProductRegistrationModule constructor falls back to this one
// when it is given null.
std::shared_ptr<SwitchModePeers> MissingSwitchModePeers() { return std::make_shared<MissingPeers>(); }

std::shared_ptr<SwitchModePeers> IpcSwitchModePeers() { return std::make_shared<IpcPeers>(); }

}  // namespace impl
