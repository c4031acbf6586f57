#include "global_config/config_block.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include <openssl/evp.h>

namespace config {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string MakeConfigBlock(std::string_view json_text) {
  std::string block(json_text);
  const auto n = static_cast<std::uint32_t>(json_text.size());
  block += static_cast<char>(kBlockMagic & 0xFF);
  block += static_cast<char>(kBlockMagic >> 8);
  for (int i = 0; i < 4; ++i) block += static_cast<char>((n >> (8 * i)) & 0xFF);
  std::string digest = Md5Hex(json_text);
  digest.resize(34, '\0');
  block += digest;
  return block;
}

BlockRead ReadConfigBlock(const std::filesystem::path& file) {
  BlockRead out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return out;
  out.status = BlockStatus::NoTrailer;
  if (static_cast<std::uint64_t>(size) < kTrailerSize) return out;
  unsigned char trailer[kTrailerSize];
  in.seekg(size - static_cast<std::streamoff>(kTrailerSize));
  if (!in.read(reinterpret_cast<char*>(trailer), kTrailerSize)) return out;

  const std::uint16_t magic = static_cast<std::uint16_t>(trailer[0] | (trailer[1] << 8));
  const std::uint32_t n = static_cast<std::uint32_t>(trailer[2]) | (static_cast<std::uint32_t>(trailer[3]) << 8) |
                          (static_cast<std::uint32_t>(trailer[4]) << 16) |
                          (static_cast<std::uint32_t>(trailer[5]) << 24);
  out.status = BlockStatus::BadMagic;
  if (magic != kBlockMagic || n == 0) return out;

  // The length is checked against the file before anything is allocated for it.
  out.status = BlockStatus::ReadFailed;
  if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(size) - kTrailerSize) return out;
  std::string json(n, '\0');
  in.seekg(size - static_cast<std::streamoff>(kTrailerSize) - static_cast<std::streamoff>(n));
  if (!in.read(json.data(), n)) return out;

  const char* digest_field = reinterpret_cast<const char*>(trailer + 6);
  const std::string_view digest(digest_field, strnlen(digest_field, 34));
  out.status = BlockStatus::DigestMismatch;
  if (!EqualNoCase(Md5Hex(json), digest)) return out;

  json.resize(strnlen(json.data(), json.size()));
  out.text = std::move(json);
  out.status = BlockStatus::Ok;
  return out;
}

}  // namespace config
