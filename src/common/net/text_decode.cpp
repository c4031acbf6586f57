/*
 * Turns response bytes into UTF-8, choosing UTF-8 sanitizing or the ANSI code page from the
 * declared charset, with the code page as a second try.
 */
#include "common/net/text_decode.h"

#include "platform/code_page.h"

namespace net {

namespace {

// Compares only the first five characters, ignoring ASCII case: "UTF-8" and "utf-8; x" match,
// "utf8" does not.
bool StartsWithUtf8(std::string_view charset) {
  constexpr std::string_view kUtf8 = "utf-8";
  if (charset.size() < kUtf8.size()) return false;
  for (size_t i = 0; i < kUtf8.size(); ++i) {
    char c = charset[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUtf8[i]) return false;
  }
  return true;
}

}  // namespace

std::string AnsiToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // A failed conversion yields an empty string.
  return platform::CodePageToUtf8(bytes, platform::AnsiCodePage()).value_or("");
}

std::string DecodeResponseText(std::string_view body, std::string_view charset) {
  std::string text = StartsWithUtf8(charset) ? platform::SanitizeUtf8(body) : AnsiToUtf8(body);
  if (text.empty() && !body.empty()) text = AnsiToUtf8(body);
  return text;
}

}  // namespace net
