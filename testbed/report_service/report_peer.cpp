/*
 * Gives the testbed the service's end of the report protocol. DecodeReportRequest peels a request
 * in a fixed order: frame check, socket package, RSA-wrapped session key, AES-CBC body, block
 * padding, gzip, then the request package. It stops at the first layer that fails and reports why.
 * BuildReportAnswer builds the same layers in reverse to wrap a result code under that session
 * key.
 */
#include "testbed/report_service/report_peer.h"

#include "report/frame.h"
#include "report/gzip.h"
#include "report/package_cipher.h"

namespace testbed {
namespace {

// Sets *error only when a pointer is given and yields nullopt, so each failure in the decoder is a
// single return.
std::optional<DecodedRequest> Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<DecodedRequest> DecodeReportRequest(std::string_view frame, const ServiceKey& key,
                                                  std::string* error) {
  if (frame.size() < 4) return Fail(error, "frame shorter than 4 bytes");
  // The first two bytes are the big-endian length of the whole frame. For example, 0x01 0x2C gives
  // 300, so a frame holds at most 65535 bytes.
  const std::size_t total = (static_cast<std::uint8_t>(frame[0]) << 8) | static_cast<std::uint8_t>(frame[1]);
  if (total != frame.size()) {
    return Fail(error, "frame length field " + std::to_string(total) + " for " + std::to_string(frame.size()) + " bytes");
  }
  if (!frame.ends_with("\r\n")) return Fail(error, "frame does not end in CR LF");
  std::string why;
  brevox::SocketRequestPackage socket_package;
  if (!brevox::DecodeSocketRequestPackage(*brevox::Unframe(frame), &socket_package, &why)) {
    return Fail(error, "socket package: " + why);
  }
  DecodedRequest decoded;
  decoded.header = socket_package.header;
  std::string encrypted_key;
  // If bvx_key appears more than once, the last value wins. If it is absent, the empty string
  // reaches DecryptSessionKey, which refuses it.
  for (const auto& [name, value] : socket_package.header) {
    if (name == "bvx_key") encrypted_key = value;
  }
  auto session_key = key.DecryptSessionKey(encrypted_key);
  // Only a 16-byte key goes on to AES; any other length is refused here.
  if (!session_key || session_key->size() != 16) return Fail(error, "bvx_key does not decrypt to a 16-byte key");
  decoded.session_key = *session_key;
  const auto padded = brevox::AesCbcDecrypt(decoded.session_key, socket_package.body);
  if (!padded) return Fail(error, "body is not whole AES blocks");
  const auto compressed = brevox::RemoveBlockPadding(*padded);
  if (!compressed) return Fail(error, "body padding is wrong");
  const auto package_bytes = brevox::Gunzip(*compressed, 16 * 1024 * 1024);
  if (!package_bytes) return Fail(error, "body does not inflate");
  if (!brevox::DecodeRequestPackage(*package_bytes, &decoded.package, &why)) {
    return Fail(error, "request package: " + why);
  }
  return decoded;
}

std::string BuildReportAnswer(std::string_view session_key, std::int32_t result) {
  brevox::ResponsePackage response;
  response.result = result;
  response.message = result == 0 ? "ok" : "rejected";
  response.detail = "";
  brevox::ResponseEnvelope envelope;
  envelope.version = 3;
  envelope.service_name = "report";
  envelope.function_name = "request_v2";
  envelope.buffer = brevox::EncodeResponseBuffer("rsp", response);
  const auto compressed = brevox::GzipCompress(brevox::EncodeResponseEnvelope(envelope));
  // If compression fails, the body is left empty rather than the answer being dropped. A package
  // that cannot be framed gives an empty string.
  const auto body = compressed ? brevox::AesCbcEncrypt(session_key, brevox::AddBlockPadding(*compressed))
                               : std::nullopt;
  brevox::SocketResponsePackage package;
  package.header = {{"version", "v2"}};
  package.body = body.value_or("");
  auto frame = brevox::Frame(brevox::EncodeSocketResponsePackage(package));
  return frame.value_or("");
}

}  // namespace testbed
