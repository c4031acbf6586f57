#pragma once
// What the report service answered, and whether that counts as delivered.
//
// A reply that cannot be understood counts as delivered, so only a decodable result of -1
// makes the client send the event again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevox {

// Gunzip stops at this size: a reply envelope is small.
inline constexpr std::size_t kMaxResponseBody = 4 * 1024 * 1024;

// The result of the reply's common.ResponsePackage: frame dropped, socket package read,
// body decrypted under the session key (padding left on), gunzipped, envelope read, first
// entry of its buffer read. nullopt, with *error when given, at the first step that fails.
std::optional<std::int32_t> DecodeResponseResult(std::string_view frame, std::string_view session_key,
                                                 std::string* error = nullptr);

enum class ResponseVerdict {
  EmptyAsSuccess,        // no bytes at all
  Success,               // a result other than -1
  ParseFailedAsSuccess,  // not understood
  Rejected,              // result -1
};

ResponseVerdict JudgeResponse(std::string_view response, std::string_view session_key);

inline bool IsDelivered(ResponseVerdict verdict) { return verdict != ResponseVerdict::Rejected; }

}  // namespace brevox
