#include "report/ensure_utf8.h"

#include <iconv.h>

#include <cerrno>

#include "platform/prefix.h"

namespace brevox {

namespace {

// The text in `code_page` as UTF-8; empty when the code page has no converter.
bool ConvertCodePage(std::string_view text, std::uint32_t code_page, std::string& out) {
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input(text);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A byte the code page cannot read (or a truncated sequence at the end).
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;  // overlong
    if (code >= 0xD800 && code <= 0xDFFF) return false;                                  // surrogate
    if (code > 0x10FFFF) return false;
    p += length;
  }
  return true;
}

std::string EnsureUtf8(std::string_view text, std::uint32_t code_page) {
  if (text.empty() || IsValidUtf8(text)) return std::string(text);
  std::string converted;
  if (!ConvertCodePage(text, code_page, converted) || !IsValidUtf8(converted)) return std::string(kInvalidUtf8Text);
  return converted;
}

std::string EnsureUtf8(std::string_view text) {
  if (text.empty() || IsValidUtf8(text)) return std::string(text);
  return EnsureUtf8(text, platform::LoadMachineInfo().ansi_code_page);
}

}  // namespace brevox
