#pragma once
// What peers send to the installer: the store's app install states (message 50001),
// pause/resume/stop from any peer (message 50002), and, for a download-only installer,
// another installer's request to stop (query 50001). InitIpc aims them at a driver.

#include <memory>
#include <optional>
#include <string>

#include "common/base/ipc_packet.h"
#include "impl/install_notify.h"

namespace base {
class IpcEndpoint;
}

namespace config {
class GlobalConfig;
}

namespace impl {

inline constexpr int kMsgAppInstallState = 50001;
inline constexpr int kMsgInstallCtrl = 50002;

// The data of message 50001; nullopt with *error on a missing key or a wrong type.
std::optional<AppInstallState> ParseAppInstallState(const base::IpcJson& data, std::string* error);
// The data of message 50002; the same.
std::optional<InstallCtrl> ParseInstallCtrl(const base::IpcJson& data, std::string* error);

// Registers the receive handlers with the endpoint (once per endpoint) and makes `driver`
// the one they call; a later call points them at its own driver. The stop query is
// answered only when `install_action` is 1. Call it right after creating a driver.
void InitIpc(base::IpcEndpoint& endpoint, const config::GlobalConfig& config, std::weak_ptr<IInstallNotify> driver);

}  // namespace impl
