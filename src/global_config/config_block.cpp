/*
 * Encodes and decodes a JSON block with a fixed-size trailer at the end of a file: a little-endian
 * magic, a 32-bit little-endian length and MD5 hex text padded with NULs to kTrailerSize.
 * BuildTrailer and MakeConfigBlock write the trailer. ReadConfigBlock reads a block from a file by
 * seeking from its end, and FindBlock does the same on a buffer in memory. Both readers go through
 * DecodeTrailer and DigestMatches, so they accept the same blocks.
 */
#include "global_config/config_block.h"

#include <cstring>
#include <fstream>

#include "platform/text.h"
#include "veraz/digest.h"
#include "veraz/options.h"

namespace config {

namespace {

struct Trailer {
  BlockStatus status = BlockStatus::BadMagic;  // Ok when magic and length are usable
  std::uint32_t length = 0;
  std::string_view digest;  // the hex text up to its first NUL
};

// The caller must pass at least kTrailerSize bytes; no index is bounds-checked. Bytes F4 0E decode
// to magic 0x0EF4, and length bytes 10 00 00 00 decode to 16.
Trailer DecodeTrailer(std::string_view trailer) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(trailer[i])); };
  Trailer out;
  const std::uint32_t magic = byte(0) | (byte(1) << 8);
  out.length = byte(2) | (byte(3) << 8) | (byte(4) << 16) | (byte(5) << 24);
  const std::string_view digest = trailer.substr(6, 34);
  // With no NUL present, all 34 characters are taken as the digest.
  out.digest = digest.substr(0, digest.find('\0'));
  if (magic == kBlockMagic && out.length != 0) out.status = BlockStatus::Ok;
  return out;
}

std::string Md5Hex(std::string_view bytes) { return veraz::Digest(bytes, veraz::HASH_MD5).value_or(""); }

bool DigestMatches(std::string_view json, std::string_view digest) {
  const std::string expected = Md5Hex(json);
  // A failed hash yields an empty string, which never matches. The comparison ignores case, so
  // upper- and lower-case trailers are both accepted.
  return !expected.empty() && platform::EqualsNoCase(expected, digest);
}

}  // namespace

std::string BuildTrailer(std::string_view json, HexCase hex_case) {
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string out;
  out += static_cast<char>(kBlockMagic & 0xFF);
  out += static_cast<char>(kBlockMagic >> 8);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  const std::string digest = Md5Hex(json);
  out += hex_case == HexCase::Upper ? platform::AsciiUpper(digest) : digest;
  // The 6 header bytes plus 32 hex digits come to 38, so two NULs pad the trailer to 40.
  out.resize(kTrailerSize, '\0');
  return out;
}

std::string MakeConfigBlock(std::string_view json_text, HexCase hex_case) {
  return std::string(json_text) + BuildTrailer(json_text, hex_case);
}

BlockRead ReadConfigBlock(const std::filesystem::path& file) {
  BlockRead out;
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened keeps the default NoFile status.
  if (!in) return out;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return out;
  // From here the size is known, so any later early return reports at least NoTrailer.
  out.status = BlockStatus::NoTrailer;
  if (static_cast<std::uint64_t>(size) < kTrailerSize) return out;
  std::string trailer_bytes(kTrailerSize, '\0');
  in.seekg(size - static_cast<std::streamoff>(kTrailerSize));
  if (!in.read(trailer_bytes.data(), kTrailerSize)) return out;

  const Trailer trailer = DecodeTrailer(trailer_bytes);
  out.status = trailer.status;
  if (trailer.status != BlockStatus::Ok) return out;

  // The length is checked against the file before anything is allocated for it.
  out.status = BlockStatus::ReadFailed;
  // Size is at least kTrailerSize here, so the subtraction cannot wrap. In a 100-byte file, a
  // length of 61 exceeds 60 and is rejected.
  if (trailer.length > static_cast<std::uint64_t>(size) - kTrailerSize) return out;
  std::string json(trailer.length, '\0');
  in.seekg(size - static_cast<std::streamoff>(kTrailerSize) - static_cast<std::streamoff>(trailer.length));
  if (!in.read(json.data(), trailer.length)) return out;

  out.status = BlockStatus::DigestMismatch;
  if (!DigestMatches(json, trailer.digest)) return out;

  // The text is cut at its first NUL only after the digest check, so the digest covers all N
  // stored bytes.
  json.resize(strnlen(json.data(), json.size()));
  out.text = std::move(json);
  out.status = BlockStatus::Ok;
  return out;
}

std::optional<FoundBlock> FindBlock(std::string_view file) {
  if (file.size() < kTrailerSize) return std::nullopt;
  const std::size_t at = file.size() - kTrailerSize;
  const Trailer trailer = DecodeTrailer(file.substr(at));
  // A length equal to at is accepted; the JSON then starts at offset 0.
  if (trailer.status != BlockStatus::Ok || trailer.length > at) return std::nullopt;
  const std::string_view json = file.substr(at - trailer.length, trailer.length);
  if (!DigestMatches(json, trailer.digest)) return std::nullopt;
  // The offset is where the JSON starts: the file size minus the trailer size minus N.
  return FoundBlock{at - trailer.length, std::string(json)};
}

}  // namespace config
