#pragma once
// Decoding of a text answer into UTF-8, the way the WinHTTP-shaped client does it.

#include <string>
#include <string_view>

namespace net {

// A charset beginning with "utf-8" (any case) decodes as UTF-8, with every invalid
// sequence replaced by U+FFFD; any other charset decodes with the ANSI code page. When
// that yields nothing for a non-empty body, the ANSI code page is tried.
std::string DecodeResponseText(std::string_view body, std::string_view charset);

// Bytes of the machine's ANSI code page (platform::AnsiCodePage) to UTF-8; an invalid
// character becomes U+FFFD.
std::string AnsiToUtf8(std::string_view bytes);

}  // namespace net
