#include "veraz/digest.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

namespace veraz {

namespace {

constexpr size_t kBlock = 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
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
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

}  // namespace

std::optional<std::string> FileDigest(const std::string& path, int32_t hash_type, const Options& options) {
  const EVP_MD* md = DigestFor(hash_type);
  if (md == nullptr && hash_type != HASH_CRC32) return std::nullopt;

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  // A large stream buffer keeps the 1024-byte blocks from costing one system call each.
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
  if (md != nullptr) {
    ctx.reset(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
  }
  uLong crc = crc32(0L, Z_NULL, 0);

  unsigned char block[kBlock];
  for (;;) {
    const size_t n = std::fread(block, 1, kBlock, file.get());
    if (n == 0) break;
    if (options.StopRequested()) return std::nullopt;
    if (ctx) {
      if (EVP_DigestUpdate(ctx.get(), block, n) != 1) return std::nullopt;
    } else {
      crc = crc32(crc, block, static_cast<uInt>(n));
    }
  }
  if (std::ferror(file.get())) return std::nullopt;

  if (!ctx) return fmt::format("{:08x}", static_cast<uint32_t>(crc));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &size) != 1) return std::nullopt;
  return Hex(out, size);
}

bool SameHex(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace veraz
