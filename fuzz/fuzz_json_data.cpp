// Encrypted json_data as a table row holds it: Base64 text of XXTEA data. Only canonical
// Base64 decodes (and encodes back to the same text); what decrypts under the key
// encrypts back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/data/base64.h"
#include "common/data/xxtea.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto bytes = config_table::Base64Decode(text);
  if (!bytes) return 0;
  FUZZ_CHECK(config_table::Base64Encode(*bytes) == text, "decoded Base64 encodes back to the same text");

  const auto key = config_table::XxteaKeyFrom("fuzz-device-0001");
  const auto plain = config_table::XxteaDecrypt(*bytes, key);
  if (!plain) return 0;
  FUZZ_CHECK(config_table::XxteaEncrypt(*plain, key) == *bytes, "decrypted data encrypts back to the same bytes");
  return 0;
}
