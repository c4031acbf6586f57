/*
 * Turns peer IPC messages into driver calls. InitIpc puts the driver in a process-wide slot and
 * registers three callbacks. Each of the two message handlers parses the packet data with Reader
 * into an AppInstallState or an InstallCtrl, then passes it to the slot's driver if that driver is
 * still alive. The stop responder turns a matching channel id into a stop request. Both handlers
 * send parse failures to one shared rate-limited log. The callbacks read the slot on every
 * message, so replacing the driver needs no new registration.
 */
#include "impl/install_ipc.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "common/base/ipc_endpoint.h"
#include "common/base/log.h"
#include "global_config/global_config.h"
#include "impl/install_state_publisher.h"
#include "platform/json_read.h"

namespace impl {
namespace {

using base::IpcJson;

// Reads the keys of a peer's data without throwing: the first problem is kept in `error`
// and every later read is skipped.
class Reader {
 public:
  explicit Reader(const IpcJson& data) : data_(data) {
    // Any data that is not an object sets the error here, so every later read returns a default
    // and the parse ends in nullopt.
    if (!data.is_object()) error_ = "data is not a JSON object";
  }

  std::string String(const char* key) { return Read<std::string>(key, "a string", &IpcJson::is_string); }
  bool Bool(const char* key) { return Read<bool>(key, "a bool", &IpcJson::is_boolean); }
  int Int(const char* key) {
    const IpcJson* value = Find(key, "an integer", &IpcJson::is_number_integer);
    if (!value) return 0;
    // An integer that does not fit in int fails the whole parse instead of being cut down to a
    // smaller value.
    const std::optional<int> number = platform::IntValue(*value);
    if (!number) Fail(fmt::format("key '{}' is out of range", key));
    return number.value_or(0);
  }
  // The same for a key that may be absent.
  template <typename T>
  std::optional<T> Optional(const char* key, T (Reader::*read)(const char*)) {
    // An absent key is not an error. A present key of the wrong type is an error and fails the
    // whole parse: for example, {"app_type": "2"} sets "key 'app_type' must be an integer".
    if (!error_.empty() || !data_.contains(key)) return std::nullopt;
    T value = (this->*read)(key);
    if (!error_.empty()) return std::nullopt;
    return value;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const IpcJson* Find(const char* key, const char* type, bool (IpcJson::*is)() const noexcept) {
    if (!error_.empty()) return nullptr;
    const auto it = data_.find(key);
    if (it == data_.end()) return Fail(fmt::format("key '{}' not found", key));
    // The type is checked before get, so get is only reached for a value of the matching type.
    if (!((*it).*is)()) return Fail(fmt::format("key '{}' must be {}", key, type));
    return &*it;
  }
  template <typename T>
  T Read(const char* key, const char* type, bool (IpcJson::*is)() const noexcept) {
    const IpcJson* value = Find(key, type, is);
    return value ? value->get<T>() : T{};
  }
  // Returns nullptr so that Find can record the error and return in one statement.
  const IpcJson* Fail(std::string text) {
    error_ = std::move(text);
    return nullptr;
  }

  const IpcJson& data_;
  std::string error_;
};

// The driver the handlers call, replaced by each InitIpc.
struct DriverSlot {
  std::mutex mutex;
  std::weak_ptr<IInstallNotify> driver;

  // Gives a strong reference that keeps the driver alive for the call. It is empty once the driver
  // is destroyed.
  std::shared_ptr<IInstallNotify> Lock() {
    std::lock_guard lock(mutex);
    return driver.lock();
  }
};

DriverSlot& Slot() {
  // A function-local static, built on first use and shared by every InitIpc call and every
  // handler.
  static DriverSlot slot;
  return slot;
}

// A peer decides how many bad messages there are.
base::LogLimiter& ParseErrorLines() {
  static base::LogLimiter limiter(20, std::chrono::seconds(10));
  return limiter;
}

bool HandleAppInstallState(const base::IpcPacket& packet) {
  std::string error;
  auto state = ParseAppInstallState(packet.data, &error);
  if (!state) {
    LOG_LIMITED(ParseErrorLines(), "Json parse error, please check InstallerAppInstallState, {}", error);
    return false;
  }
  // With no live driver the parsed message is dropped, yet the handler still returns true.
  if (auto driver = Slot().Lock()) driver->NotifyAppState(std::move(*state));
  return true;
}

bool HandleInstallCtrl(const base::IpcPacket& packet) {
  std::string error;
  auto ctrl = ParseInstallCtrl(packet.data, &error);
  if (!ctrl) {
    LOG_LIMITED(ParseErrorLines(), "Json parse error, please check InstallCtrl, {}", error);
    return false;
  }
  if (auto driver = Slot().Lock()) driver->OnUserInstallCtrl(std::move(*ctrl));
  return true;
}

IpcJson AnswerStopQuery(const config::GlobalConfig& config, const IpcJson& data) {
  // find is only called on an object. Any other data falls through to end() and never matches.
  const auto channel = data.is_object() ? data.find("channel_id") : data.end();
  // Matches only when channel_id is an unsigned integer, this installer has a channel id and the
  // two are equal. A string, a negative number or an unset config channel never matches.
  const bool matches = data.is_object() && channel != data.end() && channel->is_number_unsigned() &&
                       config.channel_id && channel->get<std::uint64_t>() == *config.channel_id;
  if (matches) {
    LOG("stop requested by another installer of channel {}", *config.channel_id);
    if (auto driver = Slot().Lock()) {
      driver->OnUserInstallCtrl({InstallCtrl::kStop, config.app_id.value_or(""), config.sdk_product});
    }
  }
  // The answer is JSON null whether or not a stop was requested.
  return nullptr;
}

template <typename T>
std::optional<T> Result(const Reader& reader, T value, std::string* error) {
  if (reader.ok()) return value;
  // error may be null, in which case the message is discarded.
  if (error) *error = reader.error();
  return std::nullopt;
}

}  // namespace

std::optional<AppInstallState> ParseAppInstallState(const IpcJson& data, std::string* error) {
  Reader read(data);
  AppInstallState state;
  state.app_id = read.String("app_id");
  state.state = read.String("state");
  state.progress = read.String("progress");
  state.completed_size = read.String("completed_size");
  state.total_size = read.String("total_size");
  state.download_speed = read.String("download_speed");
  state.is_installing_engine = read.Bool("is_installing_engine");
  state.app_type = read.Optional("app_type", &Reader::Int);
  state.engine_name = read.Optional("engine_name", &Reader::String);
  return Result(read, std::move(state), error);
}

std::optional<InstallCtrl> ParseInstallCtrl(const IpcJson& data, std::string* error) {
  Reader read(data);
  InstallCtrl ctrl;
  ctrl.code = read.Int("code");
  ctrl.app_id = read.Optional("app_id", &Reader::String);
  ctrl.source = read.Optional("source", &Reader::String);
  return Result(read, std::move(ctrl), error);
}

void InitIpc(base::IpcEndpoint& endpoint, const config::GlobalConfig& config, std::weak_ptr<IInstallNotify> driver) {
  {
    // The driver is set before the handlers are registered, so a message that arrives right after
    // registration already finds it.
    std::lock_guard lock(Slot().mutex);
    Slot().driver = std::move(driver);
  }
  // A second call finds its handlers registered already; they read the slot.
  endpoint.RegisterHandler(kMsgAppInstallState, HandleAppInstallState);
  endpoint.RegisterHandler(kMsgInstallCtrl, HandleInstallCtrl);
  if (config.install_action == 1) {
    // The lambda holds config by reference, so config must outlive every call the endpoint makes
    // to this responder.
    endpoint.RegisterResponder(kQueryStopDownload,
                               [&config](const IpcJson& data) { return AnswerStopQuery(config, data); });
  }
}

}  // namespace impl
