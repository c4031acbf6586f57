/*
 * Turns one event into the bytes sent to the report service: the request package with escaped
 * values and its event time, gzip, block padding, AES under the session key, the socket package
 * carrying the encrypted session key, then the frame. Any failing step ends the chain with
 * nullopt, so nothing partial is returned.
 */
#include "report/request_build.h"

#include <charconv>

#include "report/frame.h"
#include "report/gzip.h"
#include "report/package_cipher.h"
#include "report/transport_log.h"

namespace brevox {

std::string EscapeRecordValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\n':
      case '\r': out += ' '; break;
      case '&': out += "%26"; break;
      case '+': out += "%2B"; break;
      case '=': out += "%3D"; break;
      case '|': out += "%7C"; break;
      default: out += c;
    }
  }
  return out;
}

std::int64_t RecordEventTime(const Record& record, std::int64_t now_ms) {
  const auto it = record.find("event_time");
  if (it == record.end()) return now_ms;
  std::int64_t value = 0;
  const std::string& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Partly numeric text such as "123abc" stops from_chars early, and an overflowing number returns
  // an error; both fall back to now_ms.
  if (ec != std::errc() || end != text.data() + text.size()) return now_ms;
  return value;
}

std::string BuildRequestPackage(std::string_view event_code, const Record& record,
                                std::string_view app_key, std::int64_t now_ms) {
  EventRecord event;
  event.event_code = std::string(event_code);
  // Only values are escaped; an "event_time" entry also stays in params as text, while its parsed
  // value becomes the struct's event time.
  for (const auto& [key, value] : record) event.params.emplace(key, EscapeRecordValue(value));
  event.event_time = RecordEventTime(record, now_ms);
  RequestPackage package;
  package.app_key = std::string(app_key);
  package.events.push_back(std::move(event));
  return EncodeRequestPackage(package);
}

std::optional<std::string> BuildRequestFrame(std::string_view event_code, const Record& record,
                                             std::string_view app_key, const SessionKey& session_key,
                                             std::int64_t now_ms) {
  const auto compressed = GzipCompress(BuildRequestPackage(event_code, record, app_key, now_ms));
  if (!compressed) return std::nullopt;
  auto body = AesCbcEncrypt(session_key.key, AddBlockPadding(*compressed));
  if (!body) return std::nullopt;
  SocketRequestPackage socket_package{RequestHeader(session_key.encrypted), std::move(*body)};
  auto frame = Frame(EncodeSocketRequestPackage(socket_package));
  if (!frame) {
    TransportLog("request too large to frame, event_code=" + std::string(event_code));
  }
  return frame;
}

}  // namespace brevox
