#pragma once
// The configuration block at the end of the installer file: the JSON text, then a 40-byte
// trailer of a u16 LE magic (0x0EF4), a u32 LE length N of the JSON (0 is invalid) and
// 34 bytes of the JSON's MD5 as hex digits (either case) followed by NULs. The installer
// reads it and vantrel-pack writes it through this one codec.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::uint16_t kBlockMagic = 0x0EF4;
inline constexpr std::size_t kTrailerSize = 40;

enum class HexCase { Lower, Upper };

// The trailer for `json`; its length must fit in 32 bits (the caller checks).
std::string BuildTrailer(std::string_view json, HexCase hex_case = HexCase::Lower);

// The block for a JSON text (what a packer appends).
std::string MakeConfigBlock(std::string_view json_text, HexCase hex_case = HexCase::Lower);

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

// The block at the end of an installer file, read from its end without loading the rest.
BlockRead ReadConfigBlock(const std::filesystem::path& file);

struct FoundBlock {
  std::size_t offset = 0;  // where the JSON starts; the binary proper ends here
  std::string json;        // the N bytes as stored
};

// The block at the end of a whole file in memory, when its trailer is whole.
std::optional<FoundBlock> FindBlock(std::string_view file);

}  // namespace config
