#pragma once
// The report service's RSA key pair: the testbed makes a fresh one per run and hands out
// the public half (PEM) for VANTREL_RSA_PUBLIC_KEY. The private half never leaves the
// process.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace testbed {

class ServiceKey {
 public:
  // A new RSA key of `bits`; nullptr when OpenSSL cannot make one.
  static std::unique_ptr<ServiceKey> Generate(int bits = 1024);
  ~ServiceKey();
  ServiceKey(const ServiceKey&) = delete;
  ServiceKey& operator=(const ServiceKey&) = delete;

  // SubjectPublicKeyInfo as PEM text.
  const std::string& public_pem() const { return public_pem_; }

  // The session key inside a request's "bvx_key": base64, RSA PKCS#1 v1.5; nullopt when
  // it does not decode or decrypt.
  std::optional<std::string> DecryptSessionKey(std::string_view base64) const;

 private:
  explicit ServiceKey(EVP_PKEY* key);
  EVP_PKEY* key_;
  std::string public_pem_;
};

}  // namespace testbed
