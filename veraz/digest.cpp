/*
 * Computes MD5, SHA-1 and SHA-256 through OpenSSL's EVP interface and CRC-32 through zlib, each as
 * lower-case hex. Hasher keeps its context behind a pointer that stays null when the type is
 * unknown or setup fails, so valid() covers both cases. Bytes go through Update and then Final,
 * and an EVP digest can be finalised only once. FileDigest and Digest wrap one Hasher for a file
 * and for memory.
 */
#include "veraz/digest.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>

#include "veraz/options.h"

namespace veraz {

namespace {

constexpr size_t kBlock = 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

const EVP_MD* DigestFor(int32_t hash_type) {
  switch (hash_type) {
    case HASH_MD5: return EVP_md5();
    case HASH_SHA1: return EVP_sha1();
    case HASH_SHA256: return EVP_sha256();
    default: return nullptr;
  }
}

std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0xa5 becomes "a5".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* md = nullptr;  // null for CRC-32
  // zlib returns the required starting value when it is given a null buffer.
  uLong crc = crc32(0L, Z_NULL, 0);
  bool failed = false;
  ~State() { EVP_MD_CTX_free(md); }
};

Hasher::Hasher(int32_t hash_type) {
  const EVP_MD* md = DigestFor(hash_type);
  // An unknown type leaves state_ null, so valid() is false and every later call fails.
  if (md == nullptr && hash_type != HASH_CRC32) return;
  auto state = std::make_unique<State>();
  if (md != nullptr) {
    state->md = EVP_MD_CTX_new();
    // On this failure state_ stays null, and the local state's destructor frees the context.
    if (state->md == nullptr || EVP_DigestInit_ex(state->md, md, nullptr) != 1) return;
  }
  state_ = std::move(state);
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

bool Hasher::valid() const { return state_ && !state_->failed; }

bool Hasher::Update(std::string_view bytes) {
  if (!valid()) return false;
  if (state_->md != nullptr) {
    if (EVP_DigestUpdate(state_->md, bytes.data(), bytes.size()) != 1) state_->failed = true;
  } else {
    // crc32 takes at most 4 GiB at a time.
    while (!bytes.empty()) {
      // Chunks of 1 GiB keep each length within uInt.
      const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
      state_->crc = crc32(state_->crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
      bytes.remove_prefix(n);
    }
  }
  return valid();
}

std::optional<std::string> Hasher::Final() {
  if (!valid()) return std::nullopt;
  // The CRC is padded to eight digits, so 0xabc prints as "00000abc".
  if (state_->md == nullptr) return fmt::format("{:08x}", static_cast<uint32_t>(state_->crc));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->md, out, &size) != 1) return std::nullopt;
  state_->failed = true;  // finalised: no more input
  return Hex(out, size);
}

std::optional<std::string> FileDigest(const std::filesystem::path& path, int32_t hash_type,
                                      const std::function<bool()>& stop_requested) {
  Hasher hasher(hash_type);
  if (!hasher.valid()) return std::nullopt;

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  // A large stream buffer keeps the 1024-byte blocks from costing one system call each.
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);

  char block[kBlock];
  for (;;) {
    const size_t n = std::fread(block, 1, kBlock, file.get());
    // fread returns 0 both at end of file and on error, and the ferror check below tells the two
    // apart.
    if (n == 0) break;
    // Stop is checked once for each block read, so an abandoned digest ends within one block.
    if (stop_requested && stop_requested()) return std::nullopt;
    if (!hasher.Update({block, n})) return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return hasher.Final();
}

std::optional<std::string> Digest(std::string_view bytes, int32_t hash_type) {
  Hasher hasher(hash_type);
  // With an unknown type Update returns false, and empty bytes on a valid type give the digest of
  // empty input.
  if (!hasher.Update(bytes)) return std::nullopt;
  return hasher.Final();
}

}  // namespace veraz
