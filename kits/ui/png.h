#pragma once
// PNG files of painted frames.

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Surface;

namespace ui {

// Empty with *error when the surface cannot be encoded.
std::vector<std::uint8_t> EncodePng(SDL_Surface* surface, std::string* error = nullptr);

}  // namespace ui
