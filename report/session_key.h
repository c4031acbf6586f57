#pragma once
// The per-process session key of the report channel: 16 ASCII characters that key
// AES-128 for every request and reply of the process, and their RSA-encrypted form, which
// every request carries so the service can recover the key.
//
// The key is never logged and never stored.

#include <optional>
#include <string>
#include <string_view>

namespace brevox {

struct SessionKey {
  std::string key;        // 16 upper-case hexadecimal characters
  std::string encrypted;  // RSA PKCS#1 v1.5 under the service's key, base64 (172 for RSA-1024)
};

inline constexpr std::size_t kEncryptedSessionKeySize = 172;

// Encrypts `key` with the PEM public key (SubjectPublicKeyInfo) using PKCS#1 v1.5 padding
// and returns the base64 text; nullopt when the key cannot be read or encryption fails.
std::optional<std::string> EncryptSessionKey(std::string_view key, std::string_view public_key_pem);

// A fresh key from 8 bytes of the system's random generator, encrypted under the public
// key. When the random bytes or the encryption fail, or the encrypted text is not exactly
// 172 characters, the fallback pair is returned instead.
SessionKey MakeSessionKey(std::string_view public_key_pem, const SessionKey& fallback);

// The process's key, made on first use from the report service's public key and the
// fallback pair of the settings.
const SessionKey& ProcessSessionKey();

}  // namespace brevox
