#pragma once
// The configuration block at the end of an installer binary: the JSON bytes, then a
// 40-byte trailer (magic F4 0E, the JSON length as u32 little-endian, the MD5 of the JSON
// as 32 hex digits, two NUL bytes).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace config_block {

inline constexpr std::size_t kTrailerSize = 40;
inline constexpr std::uint16_t kMagic = 0x0EF4;

enum class HexCase { Lower, Upper };

std::string Md5Hex(std::string_view data, HexCase hex_case = HexCase::Lower);

// The trailer for `json`; its length must fit in 32 bits (the caller checks).
std::string BuildTrailer(std::string_view json, HexCase hex_case = HexCase::Lower);

struct FoundBlock {
  std::size_t offset = 0;  // where the JSON starts; the binary proper ends here
  std::string json;        // the N bytes as stored
};

// The block at the end of `file`, when its trailer is whole: right magic, a length that is
// not 0 and fits, and an MD5 text (any case, up to its first NUL) matching the JSON bytes.
std::optional<FoundBlock> FindBlock(std::string_view file);

// Why a JSON text cannot be packed; nullopt when it can (non-empty, parses, is an object,
// fits the length field).
std::optional<std::string> CheckJson(std::string_view json);

struct PackOptions {
  std::filesystem::path binary;
  std::filesystem::path output;  // empty: replace `binary` itself
  std::string json;
  HexCase hex_case = HexCase::Lower;
};

// Writes binary-without-old-block + json + trailer to the output through a temporary file
// in the same folder and a rename, keeping the binary's permission bits. On failure the
// output is untouched and *error says why.
bool Pack(const PackOptions& options, std::string* error);

}  // namespace config_block
