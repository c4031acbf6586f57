#include "common/net/text_decode.h"

#include <cerrno>
#include <cstdint>

#include <iconv.h>

namespace net {

namespace {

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

// Length of a valid UTF-8 sequence at `i`, 0 when invalid.
size_t ValidSequence(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t length = ValidSequence(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string AnsiToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  iconv_t cd = iconv_open("UTF-8", kAnsiCodePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  char* in_ptr = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    const size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, sizeof(buffer) - out_left);
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An invalid or cut-off character becomes U+FFFD, like the system decoder does.
    out += "\xEF\xBF\xBD";
    ++in_ptr;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

std::string DecodeResponseText(std::string_view body, std::string_view charset) {
  std::string text = StartsWithUtf8(charset) ? SanitizeUtf8(body) : AnsiToUtf8(body);
  if (text.empty() && !body.empty()) text = AnsiToUtf8(body);
  return text;
}

}  // namespace net
