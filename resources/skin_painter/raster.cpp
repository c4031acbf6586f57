/*
 * A small software rasteriser. Shapes are signed distance functions (negative inside, measured in
 * pixels) and paints map a point to a colour. Image keeps float RGBA pixels, which Fill, Shadow
 * and Text blend into with source-over compositing before SavePng writes 8-bit ARGB through
 * SDL_image. Fonts are opened through SDL_ttf on first use for each size and weight and cached
 * until CloseFonts. Texts drawn before SetFontFile are skipped.
 */
#include "raster.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace skin {
namespace {

std::filesystem::path g_font_file;
// One open font per (pixel size, bold) pair; all are closed and forgotten in CloseFonts.
std::map<std::pair<int, bool>, TTF_Font*> g_fonts;
bool g_warned = false;

// Without a font file it warns once and returns null. Otherwise it returns the cached font, or
// starts SDL_ttf if needed and opens face 0 at that size. Failed opens are not cached, so each
// later request retries and logs again.
TTF_Font* GetFont(int size, bool bold) {
  if (g_font_file.empty()) {
    if (!g_warned) std::fprintf(stderr, "skin painter: no font; texts are left out\n");
    g_warned = true;
    return nullptr;
  }
  const auto key = std::make_pair(size, bold);
  if (auto it = g_fonts.find(key); it != g_fonts.end()) return it->second;
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  TTF_Font* font = TTF_OpenFontIndex(g_font_file.c_str(), size, 0);
  if (!font) {
    std::fprintf(stderr, "skin painter: %s\n", TTF_GetError());
    return nullptr;
  }
  TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  if (bold) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  g_fonts[key] = font;
  return font;
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

void SetFontFile(const std::filesystem::path& file) { g_font_file = file; }

void CloseFonts() {
  for (auto& [key, font] : g_fonts) TTF_CloseFont(font);
  g_fonts.clear();
  if (TTF_WasInit()) TTF_Quit();
}

// Each byte becomes a 0 to 1 float. For 0x2F6BFF: r = 47/255 ≈ 0.184, g = 107/255 ≈ 0.42, b = 1.
Rgba Hex(std::uint32_t rgb, float alpha) {
  Rgba c;
  c.r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
  c.g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
  c.b = static_cast<float>(rgb & 0xFF) / 255.0f;
  c.a = alpha;
  return c;
}

// t is clamped, so a Linear paint sampled beyond its end points keeps the end colour. Alpha is
// interpolated along with the channels.
Rgba Mix(Rgba a, Rgba b, float t) {
  t = Clamp01(t);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Rgba WithAlpha(Rgba c, float alpha) {
  c.a = alpha;
  return c;
}

// The radius is clamped to half the shorter side; 0 gives sharp corners. q is the point's offset
// from the box shrunk by the radius. For a box 0..10 with radius 2 at (5,5): qx = qy = -3, giving
// 0 - 3 - 2 = -5, that is 5 px inside.
Sdf RoundBox(float x0, float y0, float x1, float y1, float radius) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
  radius = std::min({radius, hx, hy});
  return [=](float x, float y) {
    const float qx = std::abs(x - cx) - hx + radius;
    const float qy = std::abs(y - cy) - hy + radius;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}

Sdf Circle(float cx, float cy, float radius) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - radius; };
}

// Projects the point onto the segment with t clamped to 0..1, so the ends become round caps. A
// zero-length segment gives a round dot. Half the width is subtracted so the stroke is centred on
// the line.
Sdf Segment(float ax, float ay, float bx, float by, float width) {
  return [=](float x, float y) {
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    const float t = len2 > 0 ? Clamp01((px * dx + py * dy) / len2) : 0.0f;
    return std::hypot(px - dx * t, py - dy * t) - width / 2;
  };
}

// The minimum over consecutive segments; their round caps make the joints round. Fewer than two
// points leave no segments, so the distance stays 1e9 and nothing is drawn.
Sdf Polyline(const std::vector<std::pair<float, float>>& points, float width) {
  std::vector<Sdf> parts;
  for (std::size_t i = 1; i < points.size(); ++i) {
    parts.push_back(Segment(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second, width));
  }
  return [parts](float x, float y) {
    float d = 1e9f;
    for (const auto& part : parts) d = std::min(d, part(x, y));
    return d;
  };
}

Sdf Union(Sdf a, Sdf b) {
  return [a, b](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

// The result is negative only when -width < d < 0, a band just inside the edge. With width 2: d =
// -1 gives -1 (inside); d = -3 gives 1 (outside).
Sdf Ring(Sdf shape, float width) {
  return [shape, width](float x, float y) {
    const float d = shape(x, y);
    return std::max(d, -d - width);
  };
}

// Moves the shape by (dx, dy) by sampling the original at the point minus the offset.
Sdf Offset(Sdf shape, float dx, float dy) {
  return [shape, dx, dy](float x, float y) { return shape(x - dx, y - dy); };
}

Paint Solid(Rgba c) {
  return [c](float, float) { return c; };
}

// Projects the point onto the axis, so t is 0 at (x0,y0) and 1 at (x1,y1). For
// Linear(0,0,...,600,0), x = 300 gives 0.5. The floor on len2 avoids dividing by zero when both
// points coincide.
Paint Linear(float x0, float y0, Rgba c0, float x1, float y1, Rgba c1) {
  const float dx = x1 - x0, dy = y1 - y0;
  const float len2 = std::max(1e-6f, dx * dx + dy * dy);
  return [=](float x, float y) { return Mix(c0, c1, ((x - x0) * dx + (y - y0) * dy) / len2); };
}

// Pixels are stored row-major at index y * width + x.
Image::Image(int width, int height, Rgba fill) : width_(width), height_(height), pixels_(width * height, fill) {}

// Writes outside the image are ignored, so shapes may run past the edges. Colours are not
// premultiplied: out alpha = a + da(1 - a), and each channel is the weighted sum divided by out.
// Half-transparent white over opaque black gives out 1 and r 0.5.
void Image::Blend(int x, int y, Rgba c, float coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const float a = Clamp01(c.a * coverage);
  if (a <= 0) return;
  Rgba& d = pixels_[y * width_ + x];
  const float out = a + d.a * (1 - a);
  if (out <= 0) return;
  d.r = (c.r * a + d.r * d.a * (1 - a)) / out;
  d.g = (c.g * a + d.g * d.a * (1 - a)) / out;
  d.b = (c.b * a + d.b * d.a * (1 - a)) / out;
  d.a = out;
}

// Samples each pixel centre, and coverage is 0.5 minus the distance, clamped. At a distance of
// -0.5 or less the pixel is full; at 0.5 or more it is untouched, giving a one-pixel blended edge.
// Every pixel of the image is evaluated on each call.
void Image::Fill(const Sdf& shape, const Paint& paint) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      const float coverage = Clamp01(0.5f - shape(px, py));
      if (coverage > 0) Blend(x, y, paint(px, py), coverage);
    }
  }
}

// Pixels at a distance of blur or more are skipped, and inside the shape the colour is at full
// weight. In between the weight falls off along an inverted smoothstep: with blur 22 and d = 11, t
// = 0.5 gives 0.5.
void Image::Shadow(const Sdf& shape, Rgba color, float blur) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const float d = shape(x + 0.5f, y + 0.5f);
      if (d >= blur) continue;
      float t = Clamp01(d / blur);
      t = 1 - t * t * (3 - 2 * t);
      Blend(x, y, color, t);
    }
  }
}

// A constant distance of -1 gives a coverage of 1.5, clamped to 1, so every pixel is covered.
void Image::FillAll(const Paint& paint) {
  Fill([](float, float) { return -1.0f; }, paint);
}

// Renders in white and uses only the alpha byte as coverage, so the colour and its alpha come from
// color through Blend. align 1 centres the text on x, 2 ends it at x, and any other value starts
// it at x; y is the top edge. Returns the drawn width, or 0 when nothing was drawn.
int Image::Text(const std::string& text, float x, float y, int pixel_size, bool bold, Rgba color, int align) {
  TTF_Font* font = GetFont(pixel_size, bold);
  if (!font || text.empty()) return 0;
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255});
  if (!rendered) return 0;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(rendered);
  if (!argb) return 0;
  int left = static_cast<int>(std::lround(x));
  if (align == 1) left -= argb->w / 2;
  if (align == 2) left -= argb->w;
  const int top = static_cast<int>(std::lround(y));
  for (int row = 0; row < argb->h; ++row) {
    const auto* line = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + row * argb->pitch);
    for (int col = 0; col < argb->w; ++col) {
      const float coverage = static_cast<float>(line[col] >> 24) / 255.0f;
      if (coverage > 0) Blend(left + col, top + row, color, coverage);
    }
  }
  const int width = argb->w;
  SDL_FreeSurface(argb);
  return width;
}

// Writes non-premultiplied 8-bit ARGB with alpha in the top byte, each channel clamped and
// rounded. Returns false if the surface cannot be made or the PNG cannot be saved.
bool Image::SavePng(const std::filesystem::path& file) const {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return false;
  for (int y = 0; y < height_; ++y) {
    auto* line = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < width_; ++x) {
      const Rgba& p = pixels_[y * width_ + x];
      auto byte = [](float v) { return static_cast<Uint32>(std::lround(Clamp01(v) * 255.0f)); };
      line[x] = byte(p.a) << 24 | byte(p.r) << 16 | byte(p.g) << 8 | byte(p.b);
    }
  }
  const bool ok = IMG_SavePNG(surface, file.c_str()) == 0;
  SDL_FreeSurface(surface);
  return ok;
}

}  // namespace skin
