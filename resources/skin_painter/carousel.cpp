// The four pages shown while installing: a pastel backdrop, a headline on the left and
// a simple illustration on the right. The top strip stays calm for the title bar and
// the bottom for the page dots.

#include <cmath>

#include "images.h"
#include "palette.h"

namespace skin {
namespace {

// Text and colours of one page. from and to are the backdrop gradient's stops, running from the
// top-left to the bottom-right corner. accent tints the illustration, the sparkles and the short
// bar above the title. Colours are packed as 0xRRGGBB, the form Hex reads.
struct PageText {
  const char* title;
  const char* subtitle;
  std::uint32_t from;
  std::uint32_t to;
  std::uint32_t accent;
};

// CarouselPage indexes this table by page % 4, so the order must match the switch there that picks
// each page's illustration.
constexpr PageText kPages[4] = {
    {"海量安卓应用", "电脑上一键安装，畅玩手机应用与游戏", 0xE9F0FF, 0xF2EBFF, 0x2F6BFF},
    {"大屏畅玩 键鼠操控", "专属按键映射，操作精准更顺手", 0xE4F7F2, 0xE9F1FF, 0x13B08C},
    {"多开同屏 互不打扰", "多个应用同时运行，办公娱乐两不误", 0xFFF1E7, 0xFFEAF1, 0xFF7A45},
    {"安全纯净 稳定流畅", "官方引擎，运行安心，体验更流畅", 0xE8F7EC, 0xE7F3FF, 0x25B864},
};

// AppTile takes the index modulo 8, so callers can pass any non-negative running index.
const std::uint32_t kTileColors[8] = {0xFF6B6B, 0xFFB020, 0x2F6BFF, 0x22C9A4, 0x9B5CFF, 0xFF7AB6, 0x13A0E8, 0x6BCB3B};

// Signed distance of a square turned 45 degrees, with its corners r from the centre along the
// axes. The L1 distance minus r is scaled by 1/sqrt(2), so the value grows one unit per pixel
// moved straight out from an edge. Fill relies on that scale for its one-pixel edge blend.
Sdf Diamond(float cx, float cy, float r) {
  return [=](float x, float y) { return (std::abs(x - cx) + std::abs(y - cy) - r) * 0.70710678f; };
}

// The shadow box is 4 px narrower on each side and sits 10 px lower at the top and 6 px lower at
// the bottom, so it shows mostly under the card. It is drawn first so the white card covers its
// inner part.
void Card(Image& image, float x0, float y0, float x1, float y1, float radius) {
  image.Shadow(RoundBox(x0 + 4, y0 + 10, x1 - 4, y1 + 6, radius), WithAlpha(Hex(0x3A4A7A), 0.16f), 22);
  image.Fill(RoundBox(x0, y0, x1, y1, radius), kWhite);
}

// glyph % 4 picks the white symbol: a dot, a play triangle, an outlined square or two bars. The
// tile's corner radius is 26% of its size. Its gradient runs from the colour mixed 15% toward
// white at the top-left to the full colour at the bottom-right.
void AppTile(Image& image, float x, float y, float size, int color_index, int glyph) {
  const Rgba c = Hex(kTileColors[color_index % 8]);
  image.Fill(RoundBox(x, y, x + size, y + size, size * 0.26f), Linear(x, y, Mix(c, kWhite, 0.15f), x + size, y + size, c));
  const float cx = x + size / 2, cy = y + size / 2, s = size;
  switch (glyph % 4) {
    case 0: image.Fill(Circle(cx, cy, s * 0.18f), kWhite); break;
    case 1: image.Fill(Polyline({{cx - s * 0.12f, cy - s * 0.18f}, {cx + s * 0.16f, cy}, {cx - s * 0.12f, cy + s * 0.18f}}, s * 0.1f), kWhite); break;
    case 2: image.Fill(Ring(RoundBox(cx - s * 0.2f, cy - s * 0.2f, cx + s * 0.2f, cy + s * 0.2f, s * 0.06f), s * 0.07f), kWhite); break;
    default: image.Fill(Union(Segment(cx - s * 0.2f, cy - s * 0.08f, cx + s * 0.2f, cy - s * 0.08f, s * 0.08f), Segment(cx - s * 0.2f, cy + s * 0.1f, cx + s * 0.08f, cy + s * 0.1f, s * 0.08f)), kWhite); break;
  }
}

// Fixed spots in the right half, placed around the illustration, with the accent at low opacity.
void Sparkles(Image& image, Rgba accent) {
  image.Fill(Circle(352, 88, 5), WithAlpha(accent, 0.35f));
  image.Fill(Circle(628, 64, 8), WithAlpha(accent, 0.18f));
  image.Fill(Ring(Circle(612, 282, 10), 2.5f), WithAlpha(accent, 0.3f));
  image.Fill(Circle(368, 276, 4), WithAlpha(accent, 0.4f));
}

// Page 0: a monitor card holding a 2 by 4 grid of tiles, then a stand and a base below the card.
// Tiles step 50 px across and 58 px down, and i sets both the colour and the glyph.
void Monitor(Image& image) {
  Card(image, 376, 78, 616, 238, 14);
  image.Fill(RoundBox(388, 90, 604, 226, 8), Linear(388, 90, Hex(0xF3F6FF), 604, 226, Hex(0xECEBFF)));
  for (int i = 0; i < 8; ++i) AppTile(image, 404.0f + (i % 4) * 50.0f, 104.0f + (i / 4) * 58.0f, 38, i, i);
  image.Fill(RoundBox(484, 238, 508, 260, 3), Hex(0xD5DAE6));
  image.Fill(RoundBox(452, 256, 540, 266, 5), Hex(0xC5CBDA));
}

// Page 1. The top card is painted over with an accent gradient, keeping only its shadow, and gets
// a white play triangle. The lower card is a 3 by 9 keyboard whose keys at row 0 col 2 and row 1
// cols 1 to 3 take the accent. A mouse sits on the right with its shadow 6 px lower.
void Keyboard(Image& image, Rgba accent) {
  Card(image, 400, 62, 560, 142, 12);
  image.Fill(RoundBox(400, 62, 560, 142, 12), Linear(400, 62, accent, 560, 142, Hex(0x1690F0)));
  image.Fill(Polyline({{470, 88}, {494, 102}, {470, 116}, {470, 88}}, 5), kWhite);
  Card(image, 364, 166, 590, 262, 14);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 9; ++col) {
      const float x = 380.0f + col * 22.6f, y = 180.0f + row * 24.0f;
      const bool wasd = (row == 0 && col == 2) || (row == 1 && (col >= 1 && col <= 3));
      image.Fill(RoundBox(x, y, x + 18, y + 18, 4), wasd ? WithAlpha(accent, 0.9f) : Hex(0xE9EDF4));
    }
  }
  image.Shadow(RoundBox(604, 182, 640, 246, 18), WithAlpha(Hex(0x3A4A7A), 0.16f), 16);
  image.Fill(RoundBox(604, 176, 640, 240, 18), kWhite);
  image.Fill(Segment(622, 184, 622, 198, 3), Hex(0xD5DAE6));
}

// Page 2: three windows, each 38 px right and 46 px down from the last, so later ones overlap
// earlier ones. A second, square-cornered bar from y+14 squares off the title bar's lower corners.
// Tile colour indices run i*3+t, 0 to 8, and 8 wraps to colour 0.
void Windows(Image& image) {
  const std::uint32_t bars[3] = {0xFF7A45, 0xFF5C8A, 0x2F6BFF};
  for (int i = 0; i < 3; ++i) {
    const float x = 372.0f + i * 38.0f, y = 62.0f + i * 46.0f;
    Card(image, x, y, x + 196, y + 122, 12);
    image.Fill(RoundBox(x, y, x + 196, y + 26, 12), Hex(bars[i]));
    image.Fill(RoundBox(x, y + 14, x + 196, y + 26, 0), Hex(bars[i]));
    for (int k = 0; k < 3; ++k) image.Fill(Circle(x + 14 + k * 12.0f, y + 13, 3.2f), WithAlpha(kWhite, 0.85f));
    for (int t = 0; t < 3; ++t) AppTile(image, x + 16 + t * 58.0f, y + 44, 40, i * 3 + t, t + i);
  }
}

// Page 3: two faint rings, then a shield made of a rounded box joined with a diamond. The
// diamond's lower point reaches y 232 (170 + 62), where the gradient ends. A white check mark is
// drawn on top.
void Shield(Image& image, Rgba accent) {
  const float cx = 494;
  image.Fill(Ring(Circle(cx, 170, 112), 2), WithAlpha(accent, 0.22f));
  image.Fill(Ring(Circle(cx, 170, 84), 1.5f), WithAlpha(accent, 0.16f));
  const Sdf shield = Union(RoundBox(cx - 62, 86, cx + 62, 176, 20), Diamond(cx, 170, 62));
  image.Shadow(Offset(shield, 0, 10), WithAlpha(Hex(0x1F6A3F), 0.18f), 22);
  image.Fill(shield, Linear(cx - 62, 86, Mix(accent, kWhite, 0.1f), cx + 62, 232, Hex(0x13A0E8)));
  image.Fill(Ring(shield, 3), WithAlpha(kWhite, 0.25f));
  image.Fill(Polyline({{cx - 28, 150}, {cx - 6, 172}, {cx + 30, 128}}, 12), kWhite);
}

}  // namespace

// page % 4 picks both the text and the illustration. The layers go from back to front: gradient, a
// white glow behind the illustration, sparkles, the illustration, then the accent bar and the two
// text lines on the left.
Image CarouselPage(int page) {
  const PageText& text = kPages[page % 4];
  const Rgba accent = Hex(text.accent);
  Image image(664, 355);
  image.FillAll(Linear(0, 0, Hex(text.from), 664, 355, Hex(text.to)));
  image.Shadow(Circle(520, 175, 120), WithAlpha(kWhite, 0.55f), 110);
  Sparkles(image, accent);
  switch (page % 4) {
    case 0: Monitor(image); break;
    case 1: Keyboard(image, accent); break;
    case 2: Windows(image); break;
    default: Shield(image, accent); break;
  }
  image.Fill(RoundBox(56, 118, 84, 122, 2), Linear(56, 0, accent, 84, 0, WithAlpha(accent, 0.5f)));
  image.Text(text.title, 56, 134, 28, true, kInk);
  image.Text(text.subtitle, 56, 180, 15, false, kInkSoft);
  return image;
}

}  // namespace skin
