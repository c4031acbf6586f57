#pragma once
// UTF-8 and the Windows ANSI code page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The system ANSI code page of the machine: "windows": {"ansi_code_page": N} of
// machine.json, else 936 (simplified Chinese, the installer's own market).
inline constexpr std::uint32_t kDefaultAnsiCodePage = 936;
std::uint32_t AnsiCodePage();

// Length of the well-formed UTF-8 sequence at `i` (no overlong form, no surrogate,
// nothing above U+10FFFF); 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
bool IsValidUtf8(std::string_view text);
// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// Bytes of a code page as UTF-8, each byte the code page cannot read (or a character cut
// off at the end) becoming U+FFFD; nullopt when there is no converter for the code page.
std::optional<std::string> CodePageToUtf8(std::string_view bytes, std::uint32_t code_page);

}  // namespace platform
