/*
 * Chooses the namespace of a send and delivers one encoded packet on the target's channel. For the
 * five tested types the namespace follows the ready mutex, and no channel is opened when that
 * mutex is absent.
 */
#include "common/base/ipc_delivery.h"

#include <fmt/format.h>

#include "common/base/ipc_client_types.h"
#include "kits/ipc/channel.h"
#include "platform/named_mutex.h"

namespace base {

std::optional<bool> SendNamespace(int to, std::optional<bool> choice) {
  // Untested targets take the caller's choice, or global when none is given, without looking at
  // any mutex.
  if (!HasReadyMutexTest(to)) return choice.value_or(true);
  const std::string_view name = ClientTypeName(to);
  if (choice) {
    if (!platform::NamedMutexExists(ReadyMutexName(name, *choice))) return std::nullopt;
    return *choice;
  }
  // With no choice, global is tried before local, so a target whose mutex exists in both
  // namespaces gets global.
  if (platform::NamedMutexExists(ReadyMutexName(name, true))) return true;
  if (platform::NamedMutexExists(ReadyMutexName(name, false))) return false;
  return std::nullopt;
}

DeliveryResult DeliverPacket(int target, IpcPacket& packet, std::optional<bool> choice, std::string* error) {
  const std::string_view name = ClientTypeName(target);
  if (name == kUnknownClientName) {
    if (error) *error = fmt::format("client type {} is unknown", target);
    return DeliveryResult::UnknownTarget;
  }
  const auto global = SendNamespace(target, choice);
  if (!global) {
    if (error) *error = fmt::format("{} is not running (no ready mutex)", name);
    return DeliveryResult::NotReady;
  }
  ipc::Channel channel{std::string(name), *global};
  if (!channel.Connect(ipc::Mode::Sender, error)) return DeliveryResult::Failed;
  // The stamp is set after the connect succeeds and just before encoding, so it is the time
  // written into the envelope.
  packet.send_time_us = NowMicroseconds();
  const auto bytes = EncodeIpcMessage(packet);
  return channel.Send(bytes, error) ? DeliveryResult::Delivered : DeliveryResult::Failed;
}

}  // namespace base
