// The report service's reply as the client judges it. The first byte picks the input:
// 0, the whole rest is the reply as received; otherwise the rest is the plaintext envelope,
// which is compressed, padded, encrypted and framed here so the fuzzer reaches the inner
// layers. Whatever arrives, judging it ends, and only a decodable -1 means "not delivered".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "report/frame.h"
#include "report/gzip.h"
#include "report/package_cipher.h"
#include "report/report_packages.h"
#include "report/response_decode.h"

namespace {

const std::string kKey = "0123456789ABCDEF";

std::string Wrap(std::string_view envelope) {
  brevox::SocketResponsePackage package;
  package.header = {{"version", "v2"}};
  const auto compressed = brevox::GzipCompress(envelope);
  FUZZ_CHECK(compressed.has_value(), "any envelope compresses");
  package.body = brevox::AesCbcEncrypt(kKey, brevox::AddBlockPadding(*compressed)).value_or("");
  return brevox::Frame(brevox::EncodeSocketResponsePackage(package)).value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool raw = data[0] == 0;
  const std::string reply = raw ? std::string(rest) : Wrap(rest);
  if (!raw && reply.empty()) return 0;  // too large to frame

  std::string error;
  const auto result = brevox::DecodeResponseResult(reply, kKey, &error);
  const brevox::ResponseVerdict verdict = brevox::JudgeResponse(reply, kKey);
  if (!result) {
    FUZZ_CHECK(!error.empty(), "a failure says which step failed");
    FUZZ_CHECK(brevox::IsDelivered(verdict), "a reply not understood counts as delivered");
  } else {
    FUZZ_CHECK((verdict == brevox::ResponseVerdict::Rejected) == (*result == -1),
               "only a decoded -1 is a rejection");
  }

  if (!raw) {
    // The inner layers read the same as the envelope read directly.
    brevox::ResponseEnvelope envelope;
    brevox::ResponsePackage package;
    const bool direct = brevox::DecodeResponseEnvelope(rest, &envelope, nullptr) &&
                        brevox::DecodeResponseBuffer(envelope.buffer, &package, nullptr);
    FUZZ_CHECK(direct == result.has_value(), "wrapping changes nothing the decoder sees");
    if (direct) FUZZ_CHECK(package.result == *result, "the same result either way");
  }
  return 0;
}
