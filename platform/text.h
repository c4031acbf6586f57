#pragma once
// ASCII text helpers: case folding that leaves every non-ASCII byte (UTF-8) as it is, and
// trimming of ASCII white space.

#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Equal but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Without the spaces, tabs, CR, LF, FF and VT at both ends.
std::string_view TrimAscii(std::string_view text);

}  // namespace platform
