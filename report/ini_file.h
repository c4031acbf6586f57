#pragma once
// Private profile (INI) files as the Windows profile functions read and write them:
// "[section]" lines and "key=value" lines, names compared without regard to case, blanks
// around names and values ignored. A section name runs to the last "]" of its line, so
// names holding "]" come back whole; line breaks in a section name are written as blanks.
// Files are written with CR LF line ends and replaced whole, so a reader never sees half
// a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevox {

// The value of key in section; nullopt when the file, the section or the key is missing.
// At most `max_chars` bytes of the value are returned.
std::optional<std::string> ReadProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key, std::size_t max_chars = 259);

// The leading decimal number of the value (an optional sign, then digits); 0 when the
// key is missing or the value does not start with a number.
std::int64_t ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key);

// Sets key in section, adding the section or the key when missing and keeping every
// other line. Creates the file and its folders. False when it cannot be written.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace brevox
