#pragma once
// Every value of an event record is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace brevox {

inline constexpr std::string_view kInvalidUtf8Text = "Invalid UTF-8 String";

// Empty text and valid UTF-8 unchanged. Other text is read in the system ANSI code page
// and converted to UTF-8 (a byte that the code page cannot read becomes U+FFFD);
// "Invalid UTF-8 String" when the code page has no converter here.
std::string EnsureUtf8(std::string_view text);
// The same with a given code page.
std::string EnsureUtf8(std::string_view text, std::uint32_t code_page);

}  // namespace brevox
