/*
 * Paints a window's control tree into a 32-bit ARGB surface at a device scale. PaintWindow makes
 * or reuses the surface, fills it white, builds a SurfaceCanvas and has the root paint through it.
 * The canvas turns layout rectangles into device pixels, keeps a stack of clip rectangles and
 * blends anti-aliased fills and borders pixel by pixel. It draws images through the ImageCache
 * (source cut, dest offset, nine-slice, fade) and text through the FontCache (wrapped or
 * ellipsized). Both caches belong to the caller, so faces and images outlive each frame.
 */
#include "kits/ui/painter.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kits/ui/canvas.h"
#include "kits/ui/container.h"
#include "kits/ui/fonts.h"
#include "kits/ui/image_cache.h"
#include "kits/ui/layout.h"

namespace ui {

// Makes SurfacePtr free its surface with SDL_FreeSurface.
void SurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Byte offsets of the character boundaries of `text`, 0 and size() included.
std::vector<std::size_t> CharBounds(std::string_view text) {
  std::vector<std::size_t> bounds;
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character, e.g. "a€" (1 +
  // 3 bytes) gives 0, 1, 4.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  bounds.push_back(text.size());
  return bounds;
}

// Characters counted as part of a Latin word when wrapping; a break between two of them is moved
// back to a space when the line has one.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ',';
}

class SurfaceCanvas : public Canvas {
 public:
  SurfaceCanvas(SDL_Surface* target, float scale, const WindowAttributes& attributes, FontCache& fonts,
                ImageCache& images)
      : target_(target), scale_(scale), attributes_(attributes), fonts_(fonts), images_(images) {
    // The bottom clip is the whole surface, and PopClip never removes it.
    clips_.push_back({0, 0, target->w, target->h});
    ApplyClip();
  }

  void FillRect(const Rect& rect, Color color, int round) override {
    if (color.Transparent()) return;
    const SDL_Rect d = Dev(rect);
    // An opaque square fill is written directly by SDL_FillRect, which honours the clip; every
    // other fill is blended per pixel.
    if (round <= 0 && color.A() == 255) {
      SDL_Rect area = d;
      SDL_FillRect(target_, &area, SDL_MapRGBA(target_->format, color.R(), color.G(), color.B(), 255));
      return;
    }
    const float radius = static_cast<float>(round) * scale_;
    // The corner radius is scaled to device pixels, e.g. round 4 at scale 1.5 gives 6.
    ForPixels(d, [&](int x, int y) { return RoundCoverage(d, radius, x, y); }, color);
  }

  void DrawBorder(const Rect& rect, Color color, int size, int round) override {
    if (color.Transparent() || size <= 0) return;
    const SDL_Rect outer = Dev(rect);
    // The thickness is at least one device pixel: size 1 at scale 0.4 rounds to 0 and becomes 1.
    const int inset = std::max(1, static_cast<int>(std::lround(size * scale_)));
    const SDL_Rect inner{outer.x + inset, outer.y + inset, outer.w - 2 * inset, outer.h - 2 * inset};
    const float r_out = static_cast<float>(round) * scale_;
    // The inner radius shrinks by the thickness so the inner curve follows the outer one; it stops
    // at 0.
    const float r_in = std::max(0.0f, r_out - static_cast<float>(inset));
    auto coverage = [&](int x, int y) {
      // When the thickness leaves no inside, the whole outer shape is border.
      const float in = (inner.w > 0 && inner.h > 0) ? RoundCoverage(inner, r_in, x, y) : 0.0f;
      return std::max(0.0f, RoundCoverage(outer, r_out, x, y) - in);
    };
    // Only the band along the edges can be touched: the four strips around the inside.
    const int band = std::max(inset, static_cast<int>(std::ceil(r_out))) + 1;
    // When the four strips would meet or overlap, the whole rectangle is walked once, so no pixel
    // is blended twice.
    if (outer.w <= 2 * band || outer.h <= 2 * band) {
      ForPixels(outer, coverage, color);
      return;
    }
    // Top and bottom strips span the full width and the side strips only the height between them,
    // so the four never overlap.
    ForPixels({outer.x, outer.y, outer.w, band}, coverage, color);
    ForPixels({outer.x, outer.y + outer.h - band, outer.w, band}, coverage, color);
    ForPixels({outer.x, outer.y + band, band, outer.h - 2 * band}, coverage, color);
    ForPixels({outer.x + outer.w - band, outer.y + band, band, outer.h - 2 * band}, coverage, color);
  }

  bool DrawImage(const ImageRef& image, const Rect& rect) override {
    SDL_Surface* source = images_.Get(image.file);
    if (!source) return false;
    SDL_Rect src{0, 0, source->w, source->h};
    if (image.source) {
      const Rect s = *image.source;
      src = SDL_Rect{s.left, s.top, s.Width(), s.Height()};
      SDL_Rect whole{0, 0, source->w, source->h};
      // A source rectangle wholly outside the image draws nothing; one partly outside is cut to
      // the image.
      if (!SDL_IntersectRect(&src, &whole, &src)) return false;
    }
    Rect dest = rect;
    if (image.dest) {
      const Rect d = *image.dest;
      // The dest edges are offsets from the control's top-left corner, e.g. dest '0,3,16,19' in a
      // control at (10,10) draws from (10,13) to (26,29).
      dest = {rect.left + d.left, rect.top + d.top, rect.left + d.right, rect.top + d.bottom};
    }
    const SDL_Rect dst = Dev(dest);
    // An empty destination counts as drawn.
    if (dst.w <= 0 || dst.h <= 0) return true;
    // The fade goes onto the cached surface, which every draw of that image shares, so it is put
    // back to 255 after the draw.
    SDL_SetSurfaceAlphaMod(source, static_cast<Uint8>(image.fade));
    const Rect& c = image.corner;
    if (c.left || c.top || c.right || c.bottom) {
      NineSlice(source, src, dst, c);
    } else {
      Blit(source, src, dst);
    }
    SDL_SetSurfaceAlphaMod(source, 255);
    return true;
  }

  void DrawText(std::string_view text, const Rect& rect, const TextStyle& style) override {
    if (text.empty() || style.color.Transparent()) return;
    TTF_Font* font = Font(style.font);
    if (!font) return;
    const SDL_Rect box = Dev(rect);
    if (box.w <= 0 || box.h <= 0) return;
    std::vector<std::string> lines;
    if (style.word_wrap) {
      lines = Wrap(font, text, box.w);
    } else {
      std::string line(text);
      // On a single line, newlines are shown as spaces.
      std::replace(line.begin(), line.end(), '\n', ' ');
      if (style.end_ellipsis && Width(font, line) > box.w) line = Ellipsize(font, line, box.w);
      lines.push_back(std::move(line));
    }
    const int skip = TTF_FontLineSkip(font);
    const int height = TTF_FontHeight(font);
    // Each line but the last takes the line skip and the last takes the font height, e.g. 3 lines
    // with skip 20 and height 18 give 58.
    const int total = skip * static_cast<int>(lines.size() - 1) + height;
    int y = box.y;
    // Text taller than the box starts above it when centred or bottom-aligned; the clip cuts what
    // falls outside.
    if (style.valign == VAlign::Center) y = box.y + (box.h - total) / 2;
    else if (style.valign == VAlign::Bottom) y = box.y + box.h - total;
    const SDL_Color fg{style.color.R(), style.color.G(), style.color.B(), 255};
    // Lines outside the box are cut by the box (and the control's clip).
    SDL_Rect clip = clips_.back();
    SDL_IntersectRect(&clip, &box, &clip);
    SDL_SetClipRect(target_, &clip);
    for (const std::string& line : lines) {
      if (!line.empty()) {
        if (SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, line.c_str(), fg)) {
          // The glyphs are rendered opaque, and the colour's alpha is applied to the rendered line
          // as an alpha mod.
          SDL_SetSurfaceAlphaMod(rendered, style.color.A());
          int x = box.x;
          if (style.align == HAlign::Center) x = box.x + (box.w - rendered->w) / 2;
          else if (style.align == HAlign::Right) x = box.x + box.w - rendered->w;
          SDL_Rect at{x, y, rendered->w, rendered->h};
          SDL_BlitSurface(rendered, nullptr, target_, &at);
          SDL_FreeSurface(rendered);
        }
      }
      // An empty line draws nothing but still moves the next line down.
      y += skip;
    }
    ApplyClip();
  }

  int MeasureText(std::string_view text, int font_index) override {
    TTF_Font* font = Font(font_index);
    if (!font || text.empty()) return 0;
    // The width in device pixels goes back to layout pixels, e.g. 45 at scale 1.5 gives 30.
    return static_cast<int>(std::lround(Width(font, std::string(text)) / scale_));
  }

  void PushClip(const Rect& rect) override {
    SDL_Rect clip = Dev(rect);
    SDL_Rect current = clips_.back();
    // A clip wholly outside the current one becomes empty, so nothing draws until it is popped.
    if (!SDL_IntersectRect(&clip, &current, &clip)) clip = SDL_Rect{0, 0, 0, 0};
    clips_.push_back(clip);
    ApplyClip();
  }

  void PopClip() override {
    // A pop with only the base clip left keeps the base clip and still reapplies it.
    if (clips_.size() > 1) clips_.pop_back();
    ApplyClip();
  }

 private:
  SDL_Rect Dev(const Rect& r) const {
    // Each edge is rounded on its own, so rectangles that share an edge in layout pixels also
    // share it in device pixels; an inverted rectangle gets zero width or height.
    const int left = static_cast<int>(std::lround(r.left * scale_));
    const int top = static_cast<int>(std::lround(r.top * scale_));
    const int right = static_cast<int>(std::lround(r.right * scale_));
    const int bottom = static_cast<int>(std::lround(r.bottom * scale_));
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
  }

  void ApplyClip() { SDL_SetClipRect(target_, &clips_.back()); }

  // Share of pixel (x, y) inside rectangle d with corners of the radius.
  static float RoundCoverage(const SDL_Rect& d, float radius, int x, int y) {
    // Pixel centres are tested. Inside the straight parts the coverage is 1. In a corner, the
    // distance from the pixel centre to the corner circle's centre gives a one-pixel ramp: a
    // distance equal to the radius gives 0.5.
    if (x < d.x || y < d.y || x >= d.x + d.w || y >= d.y + d.h) return 0.0f;
    if (radius <= 0.0f) return 1.0f;
    const float px = static_cast<float>(x) + 0.5f;
    const float py = static_cast<float>(y) + 0.5f;
    const float left = static_cast<float>(d.x) + radius;
    const float right = static_cast<float>(d.x + d.w) - radius;
    const float top = static_cast<float>(d.y) + radius;
    const float bottom = static_cast<float>(d.y + d.h) - radius;
    float cx = px, cy = py;
    if (px < left) cx = left;
    else if (px > right) cx = right;
    if (py < top) cy = top;
    else if (py > bottom) cy = bottom;
    // When either coordinate was not clamped, the pixel lies outside the corner squares and is
    // fully covered.
    if (cx == px || cy == py) return 1.0f;
    const float dist = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    return std::clamp(radius - dist + 0.5f, 0.0f, 1.0f);
  }

  template <typename Coverage>
  void ForPixels(const SDL_Rect& area, Coverage coverage, Color color) {
    SDL_Rect r = area;
    SDL_Rect clip = clips_.back();
    // Pixels outside the current clip are never touched.
    if (!SDL_IntersectRect(&r, &clip, &r)) return;
    if (SDL_MUSTLOCK(target_)) SDL_LockSurface(target_);
    for (int y = r.y; y < r.y + r.h; ++y) {
      // Rows are reached through the pitch and read as 32-bit pixels, the format PaintWindow
      // creates.
      auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(target_->pixels) + y * target_->pitch);
      for (int x = r.x; x < r.x + r.w; ++x) {
        const float cov = coverage(x, y);
        if (cov <= 0.0f) continue;
        Blend(row[x], color, cov);
      }
    }
    if (SDL_MUSTLOCK(target_)) SDL_UnlockSurface(target_);
  }

  // Source-over with straight alpha: out_a = a + da(1 - a), and each channel is the alpha-weighted
  // mix divided by out_a. E.g. opaque red at coverage 0.5 over opaque white gives out_a 1, red 255
  // and green lround(127.5) = 128.
  static void Blend(Uint32& pixel, Color color, float coverage) {
    const float a = static_cast<float>(color.A()) / 255.0f * coverage;
    const float da = static_cast<float>(pixel >> 24) / 255.0f;
    const float out_a = a + da * (1.0f - a);
    auto channel = [&](int shift, std::uint8_t src) {
      const float d = static_cast<float>((pixel >> shift) & 0xFF);
      const float s = static_cast<float>(src);
      // A fully transparent result gets zero channels and avoids dividing by zero.
      if (out_a <= 0.0f) return 0u;
      return static_cast<Uint32>(std::lround((s * a + d * da * (1.0f - a)) / out_a));
    };
    pixel = static_cast<Uint32>(std::lround(out_a * 255.0f)) << 24 | channel(16, color.R()) << 16 |
            channel(8, color.G()) << 8 | channel(0, color.B());
  }

  void Blit(SDL_Surface* source, const SDL_Rect& src, const SDL_Rect& dst) {
    if (src.w <= 0 || src.h <= 0 || dst.w <= 0 || dst.h <= 0) return;
    // At equal size, the surface's own blend mode and alpha mod apply in one blit.
    if (src.w == dst.w && src.h == dst.h) {
      SDL_Rect from = src, to = dst;
      SDL_BlitSurface(source, &from, target_, &to);
      return;
    }
    // Smooth scaling into a scratch surface, then the blended copy.
    SDL_Surface* scaled = SDL_CreateRGBSurfaceWithFormat(0, dst.w, dst.h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!scaled) return;
    SDL_Rect from = src;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetSurfaceBlendMode(source, &mode);
    // SDL_SoftStretchLinear copies pixels without blending. When it fails, the scratch surface is
    // cleared and filled by SDL_BlitScaled with blending turned off, so it gets the source pixels
    // as they are; the source's blend mode is then put back.
    if (SDL_SoftStretchLinear(source, &from, scaled, nullptr) != 0) {
      SDL_FillRect(scaled, nullptr, 0);
      SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
      SDL_BlitScaled(source, &from, scaled, nullptr);
      SDL_SetSurfaceBlendMode(source, mode);
    }
    Uint8 alpha = 255;
    // The final blit comes from the scratch surface, so the source's alpha mod (the fade) is
    // carried over to it.
    SDL_GetSurfaceAlphaMod(source, &alpha);
    SDL_SetSurfaceAlphaMod(scaled, alpha);
    SDL_SetSurfaceBlendMode(scaled, SDL_BLENDMODE_BLEND);
    SDL_Rect to = dst;
    SDL_BlitSurface(scaled, nullptr, target_, &to);
    SDL_FreeSurface(scaled);
  }

  void NineSlice(SDL_Surface* source, const SDL_Rect& src, const SDL_Rect& dst, const Rect& corner) {
    // Source edges in image pixels, destination edges in device pixels.
    const int sl = std::min(corner.left, src.w), sr = std::min(corner.right, src.w - sl);
    const int st = std::min(corner.top, src.h), sb = std::min(corner.bottom, src.h - st);
    int dl = static_cast<int>(std::lround(sl * scale_)), dr = static_cast<int>(std::lround(sr * scale_));
    int dt = static_cast<int>(std::lround(st * scale_)), db = static_cast<int>(std::lround(sb * scale_));
    // When the scaled corners are wider than the destination, the destination width is split in
    // the ratio of the source corners, e.g. width 10 with sl 6 and sr 4 gives 6 and 4; the
    // zero-width middle column is then skipped by Blit.
    if (dl + dr > dst.w) {
      dl = dst.w * sl / std::max(1, sl + sr);
      dr = dst.w - dl;
    }
    if (dt + db > dst.h) {
      dt = dst.h * st / std::max(1, st + sb);
      db = dst.h - dt;
    }
    // Four edges per axis give three spans each. The corners scale only by scale_, while the edges
    // and the centre stretch to fill the rest.
    const int sx[4] = {src.x, src.x + sl, src.x + src.w - sr, src.x + src.w};
    const int sy[4] = {src.y, src.y + st, src.y + src.h - sb, src.y + src.h};
    const int dx[4] = {dst.x, dst.x + dl, dst.x + dst.w - dr, dst.x + dst.w};
    const int dy[4] = {dst.y, dst.y + dt, dst.y + dst.h - db, dst.y + dst.h};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        Blit(source, {sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]},
             {dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]});
      }
    }
  }

  // Takes the last font with the matching id, else the last one marked default, else the first
  // font, else a default FontSpec (14 pixels, plain). The size is scaled to device pixels, at
  // least 1.
  TTF_Font* Font(int index) {
    const FontSpec* spec = nullptr;
    for (const auto& font : attributes_.fonts) {
      if (font.id == index) spec = &font;
    }
    if (!spec) {
      for (const auto& font : attributes_.fonts) {
        if (font.is_default) spec = &font;
      }
    }
    FontSpec fallback;
    if (!spec) spec = attributes_.fonts.empty() ? &fallback : &attributes_.fonts.front();
    const int pixels = std::max(1, static_cast<int>(std::lround(spec->size * scale_)));
    return fonts_.Get(pixels, spec->bold, spec->italic, spec->underline);
  }

  static int Width(TTF_Font* font, const std::string& text) {
    int w = 0, h = 0;
    // A text that cannot be measured counts as zero wide.
    if (text.empty() || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return 0;
    return w;
  }

  // The most characters of `text` from its start that fit `width` (at least one).
  static std::size_t FittingBytes(TTF_Font* font, std::string_view text, int width) {
    const auto bounds = CharBounds(text);
    // A binary search over character counts in [1, n]. lo starts at 1, so at least one character
    // is taken even when it is wider than width, and Wrap always makes progress.
    std::size_t lo = 1, hi = bounds.size() - 1;  // in characters
    if (Width(font, std::string(text)) <= width) return text.size();
    while (lo < hi) {
      // Rounding mid up lets lo = mid always move, so the loop ends.
      const std::size_t mid = (lo + hi + 1) / 2;
      if (Width(font, std::string(text.substr(0, bounds[mid]))) <= width) lo = mid;
      else hi = mid - 1;
    }
    return bounds[lo];
  }

  static std::vector<std::string> Wrap(TTF_Font* font, std::string_view text, int width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each '\n' starts a new paragraph, and an empty paragraph gives an empty line, e.g. "a\n\nb"
    // gives "a", "", "b" and "a\n" gives "a", "".
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view rest = text.substr(start, end - start);
      if (rest.empty()) lines.emplace_back();
      while (!rest.empty()) {
        std::size_t take = FittingBytes(font, rest, width);
        // Keep Latin words whole when the line has a space to break at.
        if (take < rest.size() && IsWordChar(rest[take]) && IsWordChar(rest[take - 1])) {
          const std::size_t space = rest.substr(0, take).rfind(' ');
          if (space != std::string_view::npos && space > 0) take = space + 1;
        }
        std::string line(rest.substr(0, take));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
        rest.remove_prefix(take);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      }
      if (end >= text.size()) break;
      start = end + 1;
    }
    return lines;
  }

  static std::string Ellipsize(TTF_Font* font, const std::string& text, int width) {
    // The room left for text beside the ellipsis; when even the ellipsis fills the width, only the
    // ellipsis is drawn.
    const int room = width - Width(font, std::string(kEllipsis));
    if (room <= 0) return std::string(kEllipsis);
    // FittingBytes keeps at least one character before the ellipsis.
    return text.substr(0, FittingBytes(font, text, room)) + std::string(kEllipsis);
  }

  SDL_Surface* target_;
  float scale_;
  const WindowAttributes& attributes_;
  FontCache& fonts_;
  ImageCache& images_;
  std::vector<SDL_Rect> clips_;
};

}  // namespace

SurfacePtr PaintWindow(const Container* root, const WindowAttributes& attributes, Size size, float scale,
                       FontCache& fonts, ImageCache& images, SurfacePtr reuse) {
  // A scale that is not positive is treated as 1.
  if (scale <= 0.0f) scale = 1.0f;
  // The device size is rounded and at least 1x1, e.g. 664 at scale 1.25 gives 830.
  const int w = std::max(1, static_cast<int>(std::lround(size.cx * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(size.cy * scale)));
  SurfacePtr surface = std::move(reuse);
  // A reused surface is kept only at exactly this size; otherwise reset frees it and puts a new
  // one in its place.
  if (!surface || surface->w != w || surface->h != h) {
    surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
  }
  if (!surface) return nullptr;
  // A reused surface may still carry the clip of the last frame, which would limit the fill below.
  SDL_SetClipRect(surface.get(), nullptr);
  // Every frame starts from an opaque white background.
  SDL_FillRect(surface.get(), nullptr, 0xFFFFFFFFu);
  SurfaceCanvas canvas(surface.get(), scale, attributes, fonts, images);
  // A hidden root leaves only the background and the edge below.
  if (root && root->IsVisible()) root->Paint(canvas);
  // A borderless window gets a fine edge in its shadow colour so it stands out from
  // whatever lies behind it.
  if (attributes.show_shadow && attributes.shadow_size > 0) {
    Color edge = attributes.shadow_color;
    // The edge keeps the shadow colour's RGB with alpha 0x40, e.g. #ff333333 becomes #40333333.
    edge = Color((edge.argb & 0x00FFFFFFu) | 0x40000000u);
    // A one-pixel border around the whole window, rounded by the horizontal corner radius and
    // drawn over the controls.
    canvas.DrawBorder({0, 0, size.cx, size.cy}, edge, 1, std::max(attributes.round_corner.cx, 0));
  }
  return surface;
}

}  // namespace ui
