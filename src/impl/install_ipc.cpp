#include "impl/install_ipc.h"

#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "global_config/global_config.h"
#include "impl/install_state_publisher.h"
#include "platform/json_read.h"

namespace impl {
namespace {

using base::IpcJson;

const IpcJson& Member(const IpcJson& data, const char* key) {
  if (!data.is_object()) throw std::runtime_error("data is not a JSON object");
  const auto it = data.find(key);
  if (it == data.end()) throw std::runtime_error(fmt::format("key '{}' not found", key));
  return *it;
}

std::string RequireString(const IpcJson& data, const char* key) {
  const IpcJson& value = Member(data, key);
  if (!value.is_string()) throw std::runtime_error(fmt::format("key '{}' must be a string", key));
  return value.get<std::string>();
}

int RequireInt(const IpcJson& data, const char* key) {
  const IpcJson& value = Member(data, key);
  if (!value.is_number_integer()) throw std::runtime_error(fmt::format("key '{}' must be an integer", key));
  const std::optional<int> number = platform::IntValue(value);
  if (!number) throw std::runtime_error(fmt::format("key '{}' is out of range", key));
  return *number;
}

bool RequireBool(const IpcJson& data, const char* key) {
  const IpcJson& value = Member(data, key);
  if (!value.is_boolean()) throw std::runtime_error(fmt::format("key '{}' must be a bool", key));
  return value.get<bool>();
}

template <typename Read>
auto Optional(const IpcJson& data, const char* key, Read read) -> std::optional<decltype(read(data, key))> {
  if (!data.is_object() || !data.contains(key)) return std::nullopt;
  return read(data, key);
}

// The driver the handlers call, replaced by each InitIpc.
struct DriverSlot {
  std::mutex mutex;
  std::weak_ptr<IInstallNotify> driver;

  std::shared_ptr<IInstallNotify> Lock() {
    std::lock_guard lock(mutex);
    return driver.lock();
  }
};

DriverSlot& Slot() {
  static DriverSlot slot;
  return slot;
}

bool HandleAppInstallState(const base::IpcPacket& packet) {
  std::string error;
  auto state = ParseAppInstallState(packet.data, &error);
  if (!state) {
    LOG("Json parse error, please check InstallerAppInstallState, {}", error);
    return false;
  }
  if (auto driver = Slot().Lock()) driver->NotifyAppState(std::move(*state));
  return true;
}

bool HandleInstallCtrl(const base::IpcPacket& packet) {
  std::string error;
  auto ctrl = ParseInstallCtrl(packet.data, &error);
  if (!ctrl) {
    LOG("Json parse error, please check InstallCtrl, {}", error);
    return false;
  }
  if (auto driver = Slot().Lock()) driver->OnUserInstallCtrl(std::move(*ctrl));
  return true;
}

IpcJson AnswerStopQuery(const config::GlobalConfig& config, const IpcJson& data) {
  const auto channel = data.is_object() ? data.find("channel_id") : data.end();
  const bool matches = data.is_object() && channel != data.end() && channel->is_number_unsigned() &&
                       config.channel_id && channel->get<std::uint64_t>() == *config.channel_id;
  if (matches) {
    LOG("stop requested by another installer of channel {}", *config.channel_id);
    if (auto driver = Slot().Lock()) {
      driver->OnUserInstallCtrl({InstallCtrl::kStop, config.app_id.value_or(""), config.sdk_product});
    }
  }
  return nullptr;
}

}  // namespace

std::optional<AppInstallState> ParseAppInstallState(const IpcJson& data, std::string* error) {
  try {
    AppInstallState state;
    state.app_id = RequireString(data, "app_id");
    state.state = RequireString(data, "state");
    state.progress = RequireString(data, "progress");
    state.completed_size = RequireString(data, "completed_size");
    state.total_size = RequireString(data, "total_size");
    state.download_speed = RequireString(data, "download_speed");
    state.is_installing_engine = RequireBool(data, "is_installing_engine");
    state.app_type = Optional(data, "app_type", RequireInt);
    state.engine_name = Optional(data, "engine_name", RequireString);
    return state;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<InstallCtrl> ParseInstallCtrl(const IpcJson& data, std::string* error) {
  try {
    InstallCtrl ctrl;
    ctrl.code = RequireInt(data, "code");
    ctrl.app_id = Optional(data, "app_id", RequireString);
    ctrl.source = Optional(data, "source", RequireString);
    return ctrl;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

void InitIpc(base::IpcEndpoint& endpoint, const config::GlobalConfig& config, std::weak_ptr<IInstallNotify> driver) {
  {
    std::lock_guard lock(Slot().mutex);
    Slot().driver = std::move(driver);
  }
  // A second call finds its handlers registered already; they read the slot.
  endpoint.RegisterHandler(kMsgAppInstallState, HandleAppInstallState);
  endpoint.RegisterHandler(kMsgInstallCtrl, HandleInstallCtrl);
  if (config.install_action == 1) {
    endpoint.RegisterResponder(kQueryStopDownload,
                               [&config](const IpcJson& data) { return AnswerStopQuery(config, data); });
  }
}

}  // namespace impl
