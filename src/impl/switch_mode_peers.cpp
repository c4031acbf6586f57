#include "impl/switch_mode_peers.h"

#include "common/base/log.h"

namespace impl {
namespace {

class MissingPeers : public SwitchModePeers {
 public:
  void TellStore(std::optional<bool>, std::optional<bool>) override {
    LOG("switch mode message to the store not sent: peer messaging not available");
  }
  void QueryAssistant() override { LOG("assistant query not sent: peer messaging not available"); }
};

}  // namespace

std::shared_ptr<SwitchModePeers> MissingSwitchModePeers() { return std::make_shared<MissingPeers>(); }

}  // namespace impl
