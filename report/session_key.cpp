/*
 * Produces the process's report session key together with its RSA-encrypted base64 form. RandomKey
 * turns 8 random bytes into 16 hex characters. EncryptSessionKey encrypts them with the service's
 * PEM public key using PKCS#1 v1.5 padding and base64-encodes the result. MakeSessionKey keeps the
 * pair only when the encoded text has exactly 172 characters and otherwise uses the fallback pair.
 * ProcessSessionKey builds the pair once from the settings and returns the same object on every
 * later call.
 */
#include "report/session_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/random_bytes.h"
#include "platform/settings.h"
#include "report/transport_log.h"

namespace brevox {
namespace {

// Eight bytes of the kernel's generator as 16 upper-case hex digits; nullopt on failure.
std::optional<std::string> RandomKey() {
  std::uint8_t bytes[8];
  if (!platform::FillRandom(bytes)) return std::nullopt;
  char text[17];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
  // snprintf also writes a terminating NUL, hence the 17-byte buffer; only the 16 digits are kept.
  return std::string(text, 16);
}

}  // namespace

std::optional<std::string> EncryptSessionKey(std::string_view key, std::string_view public_key_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!pkey) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t size = 0;
  // The first call, with a null output, only reports the largest possible cipher size; the second
  // call writes into a buffer of that size and may lower size.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, key.size()) != 1) return std::nullopt;
  std::string cipher(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &size, in, key.size()) != 1) {
    return std::nullopt;
  }
  cipher.resize(size);
  // Base64 needs 4 characters for every 3 input bytes, rounded up, plus one byte for the NUL that
  // EVP_EncodeBlock appends: a 128-byte cipher gives 4*43+1 = 173, trimmed to the 172 written.
  std::string text(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(cipher.data()),
                                      static_cast<int>(cipher.size()));
  if (written < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(written));
  return text;
}

SessionKey MakeSessionKey(std::string_view public_key_pem, const SessionKey& fallback) {
  const auto key = RandomKey();
  if (!key) {
    TransportLog("session key: no random bytes, using the fallback pair");
    return fallback;
  }
  const auto encrypted = EncryptSessionKey(*key, public_key_pem);
  // A public key of another size fails here too: a 256-byte cipher encodes to 344 characters.
  if (!encrypted || encrypted->size() != kEncryptedSessionKeySize) {
    TransportLog("session key: the public key did not give a 172-character key, using the fallback pair");
    return fallback;
  }
  return SessionKey{*key, *encrypted};
}

const SessionKey& ProcessSessionKey() {
  // A function-local static is initialised once even when several threads call this first.
  static const SessionKey key = MakeSessionKey(
      platform::Setting(platform::SettingId::RsaPublicKey),
      SessionKey{platform::Setting(platform::SettingId::SessionKey),
                 platform::Setting(platform::SettingId::SessionKeyEncrypted)});
  return key;
}

}  // namespace brevox
