#pragma once
// Parsers of the attribute values of layouts: numbers, "l,t,r,b" edges, "w,h" sizes and
// booleans. Each answers nullopt on malformed text.

#include <optional>
#include <string_view>

#include "kits/ui/geometry.h"

namespace ui {

std::optional<int> ParseInt(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);  // "true"/"false", "1"/"0"
// "l,t,r,b"; missing trailing numbers are 0 ("16,16,16" is 16,16,16,0).
std::optional<Rect> ParseEdges(std::string_view text);
std::optional<Size> ParseSize(std::string_view text);  // "w,h"

}  // namespace ui
