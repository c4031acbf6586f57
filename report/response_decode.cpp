/*
 * Turns a report service reply into a verdict on whether the event was delivered.
 * DecodeResponseResult undoes the reply layer by layer: it removes the frame, reads the socket
 * package, decrypts the body under the session key, gunzips it up to kMaxResponseBody, then reads
 * the envelope and the response buffer. It stops at the first layer that fails and names that
 * layer in the optional error text. JudgeResponse maps the outcome so that only a decoded result
 * of -1 becomes a rejection.
 */
#include "report/response_decode.h"

#include "report/frame.h"
#include "report/gzip.h"
#include "report/package_cipher.h"
#include "report/report_packages.h"

namespace brevox {
namespace {

std::optional<std::int32_t> Failed(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> DecodeResponseResult(std::string_view frame, std::string_view session_key,
                                                 std::string* error) {
  const auto package_bytes = Unframe(frame);
  if (!package_bytes) return Failed(error, "reply shorter than a frame");
  // One `why` is shared by all three decoders; each failure returns at once, so the text never
  // carries over from an earlier step.
  std::string why;
  SocketResponsePackage package;
  if (!DecodeSocketResponsePackage(*package_bytes, &package, &why)) return Failed(error, "socket package: " + why);
  const auto plain = AesCbcDecrypt(session_key, package.body);
  if (!plain) return Failed(error, "body does not decrypt");
  const auto envelope_bytes = Gunzip(*plain, kMaxResponseBody);
  if (!envelope_bytes) return Failed(error, "body does not inflate");
  ResponseEnvelope envelope;
  if (!DecodeResponseEnvelope(*envelope_bytes, &envelope, &why)) return Failed(error, "envelope: " + why);
  ResponsePackage response;
  if (!DecodeResponseBuffer(envelope.buffer, &response, &why)) return Failed(error, "response: " + why);
  return response.result;
}

ResponseVerdict JudgeResponse(std::string_view response, std::string_view session_key) {
  // This is checked before decoding, so an empty reply gets its own verdict instead of counting as
  // a parse failure.
  if (response.empty()) return ResponseVerdict::EmptyAsSuccess;
  const auto result = DecodeResponseResult(response, session_key);
  if (!result) return ResponseVerdict::ParseFailedAsSuccess;
  return *result == -1 ? ResponseVerdict::Rejected : ResponseVerdict::Success;
}

}  // namespace brevox
