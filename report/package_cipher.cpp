/*
 * Pads data to whole 16-byte blocks and runs AES-128-CBC through OpenSSL with its padding switched
 * off, so callers pad before encrypting and unpad after decrypting.
 */
#include "report/package_cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace brevox {
namespace {

constexpr std::size_t kBlock = 16;

std::optional<std::string> AesCbc(std::string_view key, std::string_view data, bool encrypt) {
  // EVP lengths are int and the output gets one spare block, so the data must stay at least 16
  // below INT_MAX.
  if (key.size() != kBlock || data.size() % kBlock != 0 || data.size() > INT_MAX - kBlock) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  // The same 16 bytes go in as key and IV; padding is turned off so OpenSSL neither adds nor
  // strips a block.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_bytes, key_bytes, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::nullopt;
  }
  std::string out(data.size() + kBlock, '\0');
  int written = 0;
  int last = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), out_bytes, &written, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out_bytes + written, &last) != 1) {
    return std::nullopt;
  }
  // With padding off the final call adds nothing, so the result is as long as the input.
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

std::string AddBlockPadding(std::string_view data) {
  // Example: 20 bytes get 12 bytes of 0x0C; 32 bytes get a whole extra block of 16 bytes of 0x10.
  const std::size_t added = kBlock - data.size() % kBlock;
  std::string out(data);
  out.append(added, static_cast<char>(added));
  return out;
}

std::optional<std::string> RemoveBlockPadding(std::string_view data) {
  if (data.empty() || data.size() % kBlock != 0) return std::nullopt;
  const auto added = static_cast<unsigned char>(data.back());
  // A last byte of 0 or above 16 cannot be this padding.
  if (added == 0 || added > kBlock) return std::nullopt;
  for (std::size_t i = data.size() - added; i < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) != added) return std::nullopt;
  }
  return std::string(data.substr(0, data.size() - added));
}

std::optional<std::string> AesCbcEncrypt(std::string_view key, std::string_view data) {
  return AesCbc(key, data, true);
}

std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view data) {
  return AesCbc(key, data, false);
}

}  // namespace brevox
