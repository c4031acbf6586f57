#pragma once
// The IPC envelope: one JSON object, UTF-8, sent with its terminating NUL.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_read.h"

namespace base {

// Message data keeps the key order it was built or received with.
using IpcJson = nlohmann::ordered_json;

// msg_id of a query.
inline constexpr int kIpcQueryMsgId = 9999;

// Deepest nesting of arrays and objects accepted in a received message.
inline constexpr int kIpcMaxJsonDepth = platform::kMaxJsonDepth;

struct IpcPacket {
  int from = 0;
  int to = 0;
  int msg_id = 0;
  IpcJson data;
  // Optional keys; a new packet sets all but response_channel.
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;
  std::optional<std::uint64_t> send_time_us;
  std::optional<std::string> unique_id;
  std::optional<std::uint64_t> from_process_id;
  std::optional<std::uint64_t> to_process_id;
  std::optional<std::string> response_channel;  // queries only
};

// A fresh GUID as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper-case hexadecimal); all
// zeros when no random bytes can be had.
std::string NewGuidText();

// Microseconds since 1970.
std::uint64_t NowMicroseconds();

// The envelope as a JSON object (keys in alphabetical order, absent optionals left out).
IpcJson PacketToJson(const IpcPacket& packet);
// Reads an envelope object; nullopt with *error naming the key when a required key is
// missing or a key has the wrong type (integers must fit their field).
std::optional<IpcPacket> PacketFromJson(const IpcJson& json, std::string* error = nullptr);

// Message bytes: compact JSON text and its NUL.
std::vector<std::uint8_t> EncodeIpcJson(const IpcJson& json);
// EncodeIpcJson of the envelope.
std::vector<std::uint8_t> EncodeIpcMessage(const IpcPacket& packet);
// JSON text of the bytes before the terminating NUL. nullopt (with *error) without a
// NUL, for text that is not JSON or nests deeper than kIpcMaxJsonDepth. Never throws:
// this reads what any peer sends.
std::optional<IpcJson> DecodeIpcJson(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
// DecodeIpcJson, then PacketFromJson.
std::optional<IpcPacket> DecodeIpcMessage(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string IpcJsonText(const IpcJson& json);

}  // namespace base
