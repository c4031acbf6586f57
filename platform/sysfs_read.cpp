/*
 * Reads the small text files of /sys and /proc in layers. ReadSmallFile gets at most a byte limit,
 * ReadTrimmed strips blanks and trailing NULs from that text, and ReadNumber parses the trimmed
 * text as one unsigned decimal or 0x-prefixed hexadecimal number.
 */
#include "platform/sysfs_read.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/text.h"

namespace platform {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  // A short read sets only failbit, and gcount keeps the count of bytes actually read. A 10-byte
  // file read with the default limit therefore gives 10 bytes.
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

std::optional<std::string> ReadTrimmed(const std::filesystem::path& path) {
  auto data = ReadSmallFile(path);
  if (!data) return std::nullopt;
  // Firmware strings (device tree, some DMI fields) end in NULs; the blanks may sit before them.
  std::string_view text = *data;
  while (!text.empty() && (text.back() == '\0' || TrimAscii(text.substr(text.size() - 1)).empty())) text.remove_suffix(1);
  return std::string(TrimAscii(text));
}

std::optional<std::uint64_t> ReadNumber(const std::filesystem::path& path) {
  const auto text = ReadTrimmed(path);
  if (!text || text->empty()) return std::nullopt;
  // Needs more than two characters, so a bare "0x" stays decimal: strtoull stops at the x and the
  // end check below rejects it.
  const bool hex = text->size() > 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X');
  const std::string digits = hex ? text->substr(2) : *text;
  // strtoull would accept a sign and wrap "-1" round to the largest value, so signs are refused
  // here.
  if (digits.empty() || digits[0] == '-' || digits[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == digits.c_str() || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace platform
