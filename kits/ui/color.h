#pragma once
// Colours as 0xAARRGGBB, written in layouts as "#ffRRGGBB", "0xffRRGGBB" or "ffRRGGBB"
// (six digits mean an opaque colour).

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

struct Color {
  std::uint32_t argb = 0;

  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t value) : argb(value) {}
  constexpr std::uint8_t A() const { return static_cast<std::uint8_t>(argb >> 24); }
  constexpr std::uint8_t R() const { return static_cast<std::uint8_t>(argb >> 16); }
  constexpr std::uint8_t G() const { return static_cast<std::uint8_t>(argb >> 8); }
  constexpr std::uint8_t B() const { return static_cast<std::uint8_t>(argb); }
  constexpr bool Transparent() const { return A() == 0; }
  friend constexpr bool operator==(Color, Color) = default;
};

std::optional<Color> ParseColor(std::string_view text);

}  // namespace ui
