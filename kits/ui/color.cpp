/*
 * Turns a colour written in a layout into a Color, or nothing unless exactly six or eight hex
 * digits follow an optional '#' or "0x" prefix.
 */
#include "kits/ui/color.h"

namespace ui {

std::optional<Color> ParseColor(std::string_view text) {
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  // Six digits carry no alpha, so "#336699" becomes the opaque 0xFF336699.
  if (text.size() == 6) value |= 0xFF000000u;
  return Color(value);
}

}  // namespace ui
