#pragma once
// The bytes of one report request: the event record in a request package, gzip, padding,
// AES under the session key, the socket package with the encrypted session key, and the
// frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/report_packages.h"
#include "report/session_key.h"

namespace brevox {

// A record value as the service expects it: line feed and carriage return become a blank,
// "&" "%26", "+" "%2B", "=" "%3D", "|" "%7C"; every other byte stays.
std::string EscapeRecordValue(std::string_view value);

// The event time sent with a record: its "event_time" as a decimal integer, `now_ms` when
// the field is absent or not a number.
std::int64_t RecordEventTime(const Record& record, std::int64_t now_ms);

// The request package (uncompressed) of one event: keys as they are, values escaped.
std::string BuildRequestPackage(std::string_view event_code, const Record& record,
                                std::string_view app_key, std::int64_t now_ms);

// The framed request, ready to send; nullopt when compression or encryption fails or the
// package is too long to frame (then the event cannot be sent at all).
std::optional<std::string> BuildRequestFrame(std::string_view event_code, const Record& record,
                                             std::string_view app_key, const SessionKey& session_key,
                                             std::int64_t now_ms);

}  // namespace brevox
