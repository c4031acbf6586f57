#pragma once
// A small anti-aliased rasteriser for the skin images: shapes are signed distance
// functions (negative inside), filled with a colour or a gradient and composited over
// the image; text comes from SDL_ttf.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

typedef struct _TTF_Font TTF_Font;

namespace skin {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// 0xAARRGGBB, or 0xRRGGBB with the alpha given.
Rgba Hex(std::uint32_t rgb, float alpha = 1.0f);
Rgba Mix(Rgba a, Rgba b, float t);
Rgba WithAlpha(Rgba c, float alpha);

using Sdf = std::function<float(float x, float y)>;
using Paint = std::function<Rgba(float x, float y)>;

// Shapes, in pixel coordinates (pixel centres at +0.5).
Sdf RoundBox(float x0, float y0, float x1, float y1, float radius);
Sdf Circle(float cx, float cy, float radius);
// A stroke from a to b of the width with round ends.
Sdf Segment(float ax, float ay, float bx, float by, float width);
// A polyline of strokes.
Sdf Polyline(const std::vector<std::pair<float, float>>& points, float width);
Sdf Union(Sdf a, Sdf b);
Sdf Ring(Sdf shape, float width);  // the outline of a shape, inside its edge
Sdf Offset(Sdf shape, float dx, float dy);

Paint Solid(Rgba c);
Paint Linear(float x0, float y0, Rgba c0, float x1, float y1, Rgba c1);

class Image {
 public:
  Image(int width, int height, Rgba fill = {});

  int Width() const { return width_; }
  int Height() const { return height_; }

  void Fill(const Sdf& shape, const Paint& paint);
  void Fill(const Sdf& shape, Rgba color) { Fill(shape, Solid(color)); }
  // A soft shadow of the shape: full colour inside, fading out over `blur` pixels.
  void Shadow(const Sdf& shape, Rgba color, float blur);
  void FillAll(const Paint& paint);

  // Text with its top left (or centre / right edge by `align`: 0 left, 1 centre, 2 right)
  // at x and its box top at y. Returns the width drawn.
  int Text(const std::string& text, float x, float y, int pixel_size, bool bold, Rgba color, int align = 0);

  bool SavePng(const std::filesystem::path& file) const;

 private:
  void Blend(int x, int y, Rgba c, float coverage);

  int width_;
  int height_;
  std::vector<Rgba> pixels_;
};

// The font of the texts; without one, texts are left out (with a warning).
void SetFontFile(const std::filesystem::path& file);
void CloseFonts();

}  // namespace skin
