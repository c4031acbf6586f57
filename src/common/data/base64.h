#pragma once
// Standard Base64 with "=" padding.

#include <optional>
#include <string>
#include <string_view>

namespace config_table {

std::string Base64Encode(std::string_view bytes);

// nullopt for anything but canonical padded Base64 (no line breaks or blanks).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace config_table
