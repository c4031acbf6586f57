/*
 * Holds the service's RSA key pair. Generate makes the key, and the constructor takes ownership of
 * the EVP_PKEY and writes its public half as PEM once. DecryptSessionKey base64-decodes a value
 * and RSA-decrypts it with PKCS#1 v1.5 padding.
 */
#include "testbed/report_service/service_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace testbed {
namespace {

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Only unbroken base64 passes: empty text, or any length that is not a multiple of 4, is
  // refused.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // Every 4 characters give 3 bytes, so 8 characters ending in "==" decode to 6 bytes and are cut
  // to 4.
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that "=" padding stands for.
  if (text.ends_with("==")) out.resize(out.size() - 2);
  else if (text.ends_with("=")) out.resize(out.size() - 1);
  return out;
}

}  // namespace

std::unique_ptr<ServiceKey> ServiceKey::Generate(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!key) return nullptr;
  std::unique_ptr<ServiceKey> out(new ServiceKey(key));
  // A key whose PEM could not be written is refused; the unique_ptr then frees the key through the
  // destructor.
  if (out->public_pem_.empty()) return nullptr;
  return out;
}

ServiceKey::ServiceKey(EVP_PKEY* key) : key_(key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (bio && PEM_write_bio_PUBKEY(bio.get(), key_) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size > 0) public_pem_.assign(data, static_cast<std::size_t>(size));
  }
}

ServiceKey::~ServiceKey() { EVP_PKEY_free(key_); }

std::optional<std::string> ServiceKey::DecryptSessionKey(std::string_view base64) const {
  const auto cipher = DecodeBase64(base64);
  if (!cipher) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(cipher->data());
  std::size_t size = 0;
  // The first call, with a null buffer, yields the largest possible plain size. The second writes
  // the text and sets size to its real length, which resize keeps.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, cipher->size()) != 1) return std::nullopt;
  std::string plain(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in, cipher->size()) != 1) {
    return std::nullopt;
  }
  plain.resize(size);
  return plain;
}

}  // namespace testbed
