/*
 * Passes empty or valid UTF-8 text through and converts anything else from a code page, with a
 * fixed text as the last resort.
 */
#include "report/ensure_utf8.h"

#include "platform/code_page.h"

namespace brevox {

std::string EnsureUtf8(std::string_view text, std::uint32_t code_page) {
  if (text.empty() || platform::IsValidUtf8(text)) return std::string(text);
  const auto converted = platform::CodePageToUtf8(text, code_page);
  // A result that is still not valid UTF-8 is rejected like a failed conversion.
  if (!converted || !platform::IsValidUtf8(*converted)) return std::string(kInvalidUtf8Text);
  return *converted;
}

std::string EnsureUtf8(std::string_view text) {
  if (text.empty() || platform::IsValidUtf8(text)) return std::string(text);
  return EnsureUtf8(text, platform::AnsiCodePage());
}

}  // namespace brevox
