#pragma once
// Reading the small text files of /sys and /proc.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The whole file; nullopt when it cannot be read. Reads at most `limit` bytes.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t limit = 1 << 16);

// The file's text with blanks and line ends trimmed on both sides; nullopt when it
// cannot be read.
std::optional<std::string> ReadTrimmed(const std::filesystem::path& path);

// A number written in decimal, or in hexadecimal with "0x"; nullopt when the file cannot
// be read or holds something else.
std::optional<std::uint64_t> ReadNumber(const std::filesystem::path& path);

}  // namespace platform
