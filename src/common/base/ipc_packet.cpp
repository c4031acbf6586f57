/*
 * Converts IPC envelopes between IpcPacket, JSON objects and the NUL-terminated bytes sent between
 * processes. Encoding runs PacketToJson, then compact text through IpcJsonText, then bytes with a
 * trailing zero. Decoding reverses this: it finds the NUL, checks the nesting depth, parses
 * without exceptions, then reads each envelope key. The small readers report only the first bad
 * key, through an optional error string. GUID text and wall-clock microseconds are supplied here
 * too.
 */
#include "common/base/ipc_packet.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/json_read.h"
#include "report/guid.h"

namespace base {
namespace {

// Returns false so callers can write return Fail(...); a null error pointer discards the text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// The integer test runs before IntValue, so 3.5 or "3" is reported as not an integer, while an
// integer outside int such as 2^40 is reported as out of range.
bool ReadInt(const IpcJson& json, const char* key, int& out, std::string* error) {
  const auto it = json.find(key);
  if (it == json.end()) return Fail(error, fmt::format("key \"{}\" missing", key));
  if (!it->is_number_integer()) return Fail(error, fmt::format("key \"{}\" is not an integer", key));
  const std::optional<int> value = platform::IntValue(*it);
  if (!value) return Fail(error, fmt::format("key \"{}\" is out of range", key));
  out = *value;
  return true;
}

// A missing key succeeds and leaves out unset, as in the two readers below; only a present key of
// another type fails.
bool ReadOptionalBool(const IpcJson& json, const char* key, std::optional<bool>& out, std::string* error) {
  const auto it = json.find(key);
  if (it == json.end()) return true;
  if (!it->is_boolean()) return Fail(error, fmt::format("key \"{}\" is not a bool", key));
  out = it->get<bool>();
  return true;
}

bool ReadOptionalUnsigned(const IpcJson& json, const char* key, std::optional<std::uint64_t>& out,
                          std::string* error) {
  const auto it = json.find(key);
  if (it == json.end()) return true;
  // Parsed non-negative numbers are stored as unsigned, but a value set from a signed integer is
  // stored as integer; the second test accepts that form when it is not negative, so 5 passes
  // either way and -1 fails.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return Fail(error, fmt::format("key \"{}\" is not an unsigned integer", key));
  }
  out = it->get<std::uint64_t>();
  return true;
}

bool ReadOptionalString(const IpcJson& json, const char* key, std::optional<std::string>& out, std::string* error) {
  const auto it = json.find(key);
  if (it == json.end()) return true;
  if (!it->is_string()) return Fail(error, fmt::format("key \"{}\" is not a string", key));
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string NewGuidText() {
  // When the generator yields no value the fixed fallback text is returned, so callers always get
  // a string.
  return brevox::NewGuidText().value_or("00000000-0000-0000-0000-000000000000");
}

std::uint64_t NowMicroseconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // A clock set before 1970 gives a negative count, clamped to 0 instead of wrapping to a huge
  // unsigned value.
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

IpcJson PacketToJson(const IpcPacket& packet) {
  // ordered_json keeps insertion order, so assigning keys alphabetically here is what gives the
  // key order the header promises.
  IpcJson json = IpcJson::object();
  json["data"] = packet.data;
  json["from"] = packet.from;
  if (packet.from_process_id) json["from_process_id"] = *packet.from_process_id;
  if (packet.handle_self_ipc) json["handle_self_ipc"] = *packet.handle_self_ipc;
  json["msg_id"] = packet.msg_id;
  if (packet.response_channel) json["response_channel"] = *packet.response_channel;
  if (packet.send_time_us) json["send_time_us"] = *packet.send_time_us;
  json["to"] = packet.to;
  if (packet.to_process_id) json["to_process_id"] = *packet.to_process_id;
  if (packet.uac) json["uac"] = *packet.uac;
  if (packet.unique_id) json["unique_id"] = *packet.unique_id;
  return json;
}

std::optional<IpcPacket> PacketFromJson(const IpcJson& json, std::string* error) {
  if (!json.is_object()) {
    Fail(error, "envelope is not a JSON object");
    return std::nullopt;
  }
  IpcPacket packet;
  const auto data = json.find("data");
  if (data == json.end()) {
    Fail(error, "key \"data\" missing");
    return std::nullopt;
  }
  // data must be present but may be any JSON value, null included, and is copied as it is.
  packet.data = *data;
  // The readers run left to right and stop at the first failure, so *error names only the first
  // bad key and the partly filled packet is discarded.
  if (!ReadInt(json, "from", packet.from, error) || !ReadInt(json, "to", packet.to, error) ||
      !ReadInt(json, "msg_id", packet.msg_id, error) || !ReadOptionalBool(json, "uac", packet.uac, error) ||
      !ReadOptionalBool(json, "handle_self_ipc", packet.handle_self_ipc, error) ||
      !ReadOptionalUnsigned(json, "send_time_us", packet.send_time_us, error) ||
      !ReadOptionalString(json, "unique_id", packet.unique_id, error) ||
      !ReadOptionalUnsigned(json, "from_process_id", packet.from_process_id, error) ||
      !ReadOptionalUnsigned(json, "to_process_id", packet.to_process_id, error) ||
      !ReadOptionalString(json, "response_channel", packet.response_channel, error)) {
    return std::nullopt;
  }
  return packet;
}

std::string IpcJsonText(const IpcJson& json) {
  // An indent of -1 gives compact text, and the replace handler substitutes invalid UTF-8 in
  // strings instead of throwing.
  return json.dump(-1, ' ', false, IpcJson::error_handler_t::replace);
}

std::vector<std::uint8_t> EncodeIpcJson(const IpcJson& json) {
  const std::string text = IpcJsonText(json);
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // This zero is the terminator DecodeIpcJson searches for.
  bytes.push_back(0);
  return bytes;
}

std::vector<std::uint8_t> EncodeIpcMessage(const IpcPacket& packet) {
  return EncodeIpcJson(PacketToJson(packet));
}

std::optional<IpcJson> DecodeIpcJson(std::span<const std::uint8_t> bytes, std::string* error) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  // An empty datagram has no buffer at all: memchr must not see its null pointer.
  const void* nul = bytes.empty() ? nullptr : std::memchr(begin, 0, bytes.size());
  if (!nul) {
    Fail(error, "message without its terminating NUL");
    return std::nullopt;
  }
  // Only bytes before the first NUL form the text; for "{}\0junk" the rest is ignored and an empty
  // object results.
  const std::string_view text(begin, static_cast<std::size_t>(static_cast<const char*>(nul) - begin));
  // Depth is checked on the raw text, so overly nested input is rejected before the parser ever
  // sees it.
  if (platform::JsonDepthExceededAt(text, kIpcMaxJsonDepth) != std::string_view::npos) {
    Fail(error, fmt::format("JSON nested deeper than {}", kIpcMaxJsonDepth));
    return std::nullopt;
  }
  // Without exceptions: a peer's bad text is an everyday event, not a throw.
  IpcJson json = IpcJson::parse(text, nullptr, false);
  if (json.is_discarded()) {
    Fail(error, "message is not JSON");
    return std::nullopt;
  }
  return json;
}

std::optional<IpcPacket> DecodeIpcMessage(std::span<const std::uint8_t> bytes, std::string* error) {
  const auto json = DecodeIpcJson(bytes, error);
  if (!json) return std::nullopt;
  // The same error string carries a failure from either step.
  return PacketFromJson(*json, error);
}

}  // namespace base
