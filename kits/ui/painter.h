#pragma once
// Paints a window's control tree into a 32-bit ARGB surface: the one software path
// behind both renderers, their frames and their screenshots.

#include <memory>

#include "kits/ui/geometry.h"

struct SDL_Surface;

namespace ui {

class Container;
class FontCache;
class ImageCache;
struct WindowAttributes;

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const;
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// `size` in layout pixels; the surface has size times `scale` device pixels. `reuse`, when
// it has that size already, is painted over instead of a new surface (frames are painted
// often; a fresh surface costs its zeroing and page faults each time). nullptr when no
// surface can be made.
SurfacePtr PaintWindow(const Container* root, const WindowAttributes& attributes, Size size, float scale,
                       FontCache& fonts, ImageCache& images, SurfacePtr reuse = nullptr);

}  // namespace ui
