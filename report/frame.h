#pragma once
// Framing on the report connection: a 2-byte big-endian total length, the package, then
// CR LF. The total counts the package and these 4 bytes, so a package longer than
// kMaxFramedPackage bytes cannot be framed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevox {

inline constexpr std::size_t kMaxFramedPackage = 65535 - 4;

// nullopt when the package is too long for the 16-bit length.
std::optional<std::string> Frame(std::string_view package);

// The package of a frame: the first 2 and the last 2 bytes dropped, the length and the
// trailer not checked (that is how replies are read). nullopt when shorter than 4 bytes.
std::optional<std::string_view> Unframe(std::string_view frame);

}  // namespace brevox
