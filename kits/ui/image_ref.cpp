/*
 * Parses an image text: without '=' the whole text is the file name, otherwise it is read as
 * key='value' pairs separated by spaces.
 */
#include "kits/ui/image_ref.h"

#include "kits/ui/attribute_values.h"

namespace ui {

std::optional<ImageRef> ParseImageRef(std::string_view text) {
  ImageRef ref;
  // This branch also takes the empty text, which gives an empty ImageRef.
  if (text.find('=') == std::string_view::npos) {
    ref.file = std::string(text);
    return ref;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    const std::size_t eq = text.find('=', at);
    // A quote must follow each '=' at once; the next quote closes the value, so a value cannot
    // hold a quote.
    if (eq == std::string_view::npos || eq + 1 >= text.size() || text[eq + 1] != '\'') return std::nullopt;
    const std::string_view key = text.substr(at, eq - at);
    const std::size_t close = text.find('\'', eq + 2);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = text.substr(eq + 2, close - eq - 2);
    // No separator is required after a value: "file='a'fade='9'" reads as two pairs.
    at = close + 1;
    if (key == "file") {
      ref.file = std::string(value);
    } else if (key == "source" || key == "dest" || key == "corner") {
      auto edges = ParseEdges(value);
      if (!edges) return std::nullopt;
      if (key == "source") ref.source = *edges;
      else if (key == "dest") ref.dest = *edges;
      else ref.corner = *edges;
    } else if (key == "fade") {
      auto fade = ParseInt(value);
      if (!fade || *fade < 0 || *fade > 255) return std::nullopt;
      ref.fade = *fade;
    } else {
      return std::nullopt;
    }
  }
  // A description without a file, such as "fade='128'", is rejected.
  if (ref.file.empty()) return std::nullopt;
  return ref;
}

}  // namespace ui
