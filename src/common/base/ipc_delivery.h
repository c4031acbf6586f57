#pragma once
// One envelope to the receivers of a client type, without an endpoint: the namespace
// rule, the ready-mutex test and the send itself. The endpoint's Send adds its stopped
// test and the statistics; tools use this directly.

#include <optional>
#include <string>

#include "common/base/ipc_packet.h"

namespace base {

// The namespace for a send to `to` (true: global). The caller's choice when given, else
// global; the five client types with a ready mutex test get the namespace where their
// ready mutex exists (global first). nullopt when such a target's ready mutex does not
// exist in the namespace chosen: the send fails without opening a channel.
std::optional<bool> SendNamespace(int to, std::optional<bool> choice);

enum class DeliveryResult {
  Delivered,
  UnknownTarget,  // the target's name is "UNKNOWN"
  NotReady,       // ready mutex missing
  Failed,         // no receiver bound, or the channel could not be used
};

// Stamps "send_time_us", then sends the envelope with its NUL on the channel of client
// type `target` (normally the packet's "to").
DeliveryResult DeliverPacket(int target, IpcPacket& packet, std::optional<bool> choice, std::string* error = nullptr);

}  // namespace base
