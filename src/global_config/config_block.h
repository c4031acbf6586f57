#pragma once
// The configuration block at the end of the installer file: the JSON text, then a 40-byte
// trailer of a u16 LE magic (0x0EF4), a u32 LE length N of the JSON (0 is invalid) and
// 34 bytes of the JSON's MD5 as hex digits followed by NULs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::uint16_t kBlockMagic = 0x0EF4;
inline constexpr std::size_t kTrailerSize = 40;

enum class BlockStatus {
  Ok,
  NoFile,          // cannot be opened or sized
  NoTrailer,       // shorter than the trailer
  BadMagic,        // wrong magic or a zero length
  ReadFailed,      // the length reaches past the start of the file
  DigestMismatch,  // the MD5 of the JSON bytes differs from the trailer's
};

struct BlockRead {
  BlockStatus status = BlockStatus::NoFile;
  std::string text;  // the JSON text up to its first NUL; empty unless Ok
};

BlockRead ReadConfigBlock(const std::filesystem::path& file);

// Lower-case hex MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);

// The block for a JSON text (what a packer appends).
std::string MakeConfigBlock(std::string_view json_text);

}  // namespace config
