#pragma once
// The component request: asks the backend which archives make up the product for this
// machine and channel.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "global_config/global_config.h"
#include "task/component.h"
#include "tool/client_info.h"

namespace tool {

inline constexpr int kClientUpdateAttempts = 15;
inline constexpr int kClientUpdateRetryPauseMs = 2000;

// {"env_info", "guid", "oem_type": 0, "scene": 2, "supply_channel"}.
nlohmann::json ClientUpdateRequestBody(const ClientInfo& info, std::uint64_t channel_id);

// A component "name" names a file in our folders: no separator, not "." or "..", no
// control character, not empty.
bool IsPlainFileName(const std::string& name);

struct ClientUpdateAnswer {
  std::optional<task::ClientUpdateInfo> manifest;
  // Why the answer is unusable, for the "json parse fail, {}" line; empty when the
  // failure has no log line ("code" not 0, no components).
  std::string parse_error;
};

// Reads an answer body; the manifest is absent when any part of it is unusable.
ClientUpdateAnswer ParseClientUpdateAnswer(const std::string& body);

// Reads the answer's "data" (also the form a kept list is stored in): absent when a part
// is unusable, with the reason in *error (left empty for an empty "components").
std::optional<task::ClientUpdateInfo> ReadClientUpdateData(const nlohmann::json& data, std::string* error);

// The list as "data": {"version", "exp_id" (when there is one), "components": [...]}.
nlohmann::json ClientUpdateDataJson(const task::ClientUpdateInfo& info);

// Posts the request (15 attempts 2000 ms apart, then once over the WinHTTP client) and
// reads the answer. Absent on any failure, with the config's error_code set to 1
// (sub-codes: HTTP status and transport error of both transports), 6 (answer unusable)
// or 104 (body not serialisable).
std::optional<task::ClientUpdateInfo> RequestClientUpdateInfo(config::GlobalConfig& config);
std::optional<task::ClientUpdateInfo> RequestClientUpdateInfo();

}  // namespace tool
