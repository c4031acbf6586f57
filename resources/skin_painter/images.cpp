/*
 * Draws every image of the skin and names each by its path in SkinImages. Shared parts (the two
 * marks, the window backdrop and the rounded Button base) are composed by the small image
 * functions below them. Each table entry keeps a function, so an image is drawn only when main
 * calls it. All drawing goes through raster.h's distance shapes, paints, Fill, Shadow and Text.
 */
#include "images.h"

#include "palette.h"

namespace skin {

// A rounded square with a blue-to-violet gradient, a white highlight over the top 60% and a white
// zigzag through four points. The stroke is at least 1.6 px wide: at size 16 it is 1.76, and at
// size 12 it would be 1.6 instead of 1.32. The small dot appears only from 24 px up. The shadow
// box is inset 8% at the sides and lowered, with a blur of 16% of size.
void DrawBrandMark(Image& image, float x, float y, float size, bool shadow) {
  const float r = size * 0.26f;
  if (shadow) image.Shadow(RoundBox(x + size * 0.08f, y + size * 0.14f, x + size * 0.92f, y + size * 1.0f, r),
                           WithAlpha(kBlue, 0.30f), size * 0.16f);
  image.Fill(RoundBox(x, y, x + size, y + size, r), Linear(x, y, Hex(0x3D7BFF), x + size, y + size, Hex(0x7358FF)));
  // A soft light over the upper half.
  image.Fill(RoundBox(x, y, x + size, y + size, r),
             Linear(x, y, WithAlpha(kWhite, 0.18f), x, y + size * 0.6f, WithAlpha(kWhite, 0.0f)));
  const float s = size;
  const float w = std::max(1.6f, s * 0.11f);
  image.Fill(Polyline({{x + s * 0.31f, y + s * 0.32f},
                       {x + s * 0.69f, y + s * 0.32f},
                       {x + s * 0.31f, y + s * 0.68f},
                       {x + s * 0.69f, y + s * 0.68f}},
                      w),
             kWhite);
  if (s >= 24) image.Fill(Circle(x + s * 0.76f, y + s * 0.24f, s * 0.055f), WithAlpha(kWhite, 0.9f));
}

// Same frame as the brand mark, in teal to blue, with a centred 2 by 2 grid. Each cell is 20% of
// size and the gap is 8%, so the grid spans 48%. At size 88, cells are 17.6 px, the gap is 7.04 px
// and the grid starts 22.88 px in. Cell 1 (top right) is a circle and cell 3 (bottom right) is 75%
// opaque.
void DrawAppMark(Image& image, float x, float y, float size, bool shadow) {
  const float r = size * 0.26f;
  if (shadow) image.Shadow(RoundBox(x + size * 0.08f, y + size * 0.14f, x + size * 0.92f, y + size * 1.0f, r),
                           WithAlpha(Hex(0x13A0E8), 0.28f), size * 0.16f);
  image.Fill(RoundBox(x, y, x + size, y + size, r), Linear(x, y, Hex(0x22C9A4), x + size, y + size, Hex(0x1690F0)));
  image.Fill(RoundBox(x, y, x + size, y + size, r),
             Linear(x, y, WithAlpha(kWhite, 0.16f), x, y + size * 0.6f, WithAlpha(kWhite, 0.0f)));
  const float cell = size * 0.2f, gap = size * 0.08f;
  const float left = x + (size - 2 * cell - gap) / 2, top = y + (size - 2 * cell - gap) / 2;
  for (int i = 0; i < 4; ++i) {
    const float cx = left + (i % 2) * (cell + gap), cy = top + (i / 2) * (cell + gap);
    if (i == 1) image.Fill(Circle(cx + cell / 2, cy + cell / 2, cell / 2), kWhite);
    else image.Fill(RoundBox(cx, cy, cx + cell, cy + cell, cell * 0.28f), WithAlpha(kWhite, i == 3 ? 0.75f : 1.0f));
  }
}

// Paints the whole image white, then fades light blue to transparent over the top top_glow_height
// rows. Below those rows Linear clamps to the transparent stop and Blend adds nothing. Two blurred
// glows follow: one at the top-right corner and one on the left.
void DrawWindowBackground(Image& image, int top_glow_height) {
  const float w = static_cast<float>(image.Width());
  image.FillAll(Solid(kWhite));
  image.FillAll(Linear(0, 0, Hex(0xE8F0FF), 0, static_cast<float>(top_glow_height), WithAlpha(kWhite, 0.0f)));
  image.Shadow(Circle(w * 0.9f, 0, 120), WithAlpha(Hex(0xD5E2FF), 0.55f), 110);
  image.Shadow(Circle(w * 0.06f, top_glow_height * 0.35f, 60), WithAlpha(Hex(0xEDE3FF), 0.6f), 90);
}

// Ring keeps only a band of border_width just inside the shape's edge, so the border never widens
// the image. A border_width of 0 draws no border.
Image Button(int w, int h, float radius, Paint fill, Rgba border, float border_width) {
  Image image(w, h);
  const auto shape = RoundBox(0, 0, static_cast<float>(w), static_cast<float>(h), radius);
  image.Fill(shape, fill);
  if (border_width > 0) image.Fill(Ring(shape, border_width), border);
  return image;
}

namespace {

// A horizontal gradient across the full width; hover swaps in the lighter pair of stops.
Paint BrandFill(int w, bool hover) {
  return Linear(0, 0, hover ? kBlueLight : kBlue, static_cast<float>(w), 0, hover ? kIndigoLight : kIndigo);
}

// A radius of h/2 gives fully round ends. The disabled state is one flat colour with no highlight.
Image PrimaryButton(int w, int h, int state) {  // 0 normal, 1 hover, 2 disabled
  const float radius = h / 2.0f;
  if (state == 2) return Button(w, h, radius, Solid(kDisabled));
  Image image = Button(w, h, radius, BrandFill(w, state == 1));
  // A faint light on the upper half gives the button some depth.
  image.Fill(RoundBox(0, 0, static_cast<float>(w), static_cast<float>(h), radius),
             Linear(0, 0, WithAlpha(kWhite, 0.14f), 0, h * 0.55f, WithAlpha(kWhite, 0.0f)));
  return image;
}

// Same round-ended shape with a 1 px border; hover greys both the fill and the border.
Image SecondaryButton(int w, int h, bool hover) {
  return Button(w, h, h / 2.0f, Solid(hover ? Hex(0xF2F4F8) : kWhite), hover ? Hex(0xC9CED8) : Hex(0xD9DDE5), 1.0f);
}

// The main button for an app: room for the app mark on its left.
Image AppButton(int state) {
  // Over the primary button it draws an 18 px rounded square at (20,12) with a down arrow (a
  // vertical line plus a chevron). The arrow is brand blue, or grey when disabled.
  Image image = PrimaryButton(148, 42, state);
  const Rgba glyph = state == 2 ? Hex(0xC3C8D1) : kWhite;
  image.Fill(RoundBox(20, 12, 38, 30, 5), WithAlpha(glyph, state == 2 ? 1.0f : 0.95f));
  const Rgba inner = state == 2 ? kDisabled : Hex(0x4A6BFF);
  image.Fill(Polyline({{29, 16}, {29, 25}}, 2.0f), inner);
  image.Fill(Polyline({{25.5f, 22}, {29, 25.5f}, {32.5f, 22}}, 2.0f), inner);
  return image;
}

// A 16 px check box. When selected it is a brand gradient with a white tick; otherwise it is white
// with a 1.1 px grey inner border.
Image Check(bool selected) {
  Image image(16, 16);
  const auto box = RoundBox(0.5f, 0.5f, 15.5f, 15.5f, 3.5f);
  if (selected) {
    image.Fill(box, Linear(0, 0, kBlue, 16, 16, kIndigo));
    image.Fill(Polyline({{4.2f, 8.3f}, {7.0f, 11.0f}, {11.9f, 5.4f}}, 1.8f), kWhite);
  } else {
    image.Fill(box, kWhite);
    image.Fill(Ring(box, 1.1f), Hex(0xBFC4CD));
  }
  return image;
}

// Down joins points at y 6.2 through 9.8 and back, so the middle point is lowest; up mirrors it.
// Hover adds a faint blue disc behind the chevron and turns it blue.
Image Chevron(bool down, bool hover) {
  Image image(16, 16);
  if (hover) image.Fill(Circle(8, 8, 8), WithAlpha(kBlue, 0.10f));
  const Rgba ink = hover ? kBlue : kInkMute;
  if (down) image.Fill(Polyline({{4.5f, 6.2f}, {8, 9.8f}, {11.5f, 6.2f}}, 1.6f), ink);
  else image.Fill(Polyline({{4.5f, 9.8f}, {8, 6.2f}, {11.5f, 9.8f}}, 1.6f), ink);
  return image;
}

// Hover adds a faint ink disc and darkens the bar.
Image Minimise(bool hover) {
  Image image(16, 16);
  if (hover) image.Fill(Circle(8, 8, 8), WithAlpha(kInk, 0.08f));
  image.Fill(Segment(3.5f, 8.5f, 12.5f, 8.5f, 1.5f), hover ? kInk : kInkMute);
  return image;
}

// The two crossing segments are joined with Union; hover tints the disc and the cross red.
Image CloseCross(bool hover) {
  Image image(16, 16);
  if (hover) image.Fill(Circle(8, 8, 8), WithAlpha(kDanger, 0.12f));
  const Rgba ink = hover ? kDanger : kInkMute;
  image.Fill(Union(Segment(4, 4, 12, 12, 1.5f), Segment(12, 4, 4, 12, 1.5f)), ink);
  return image;
}

// The active dot is a 10 by 5 gradient bar and the idle one a small faded circle, both inside 12
// by 12.
Image Dot(bool enabled) {
  Image image(12, 12);
  if (enabled) image.Fill(RoundBox(1, 3.5f, 11, 8.5f, 2.5f), Linear(1, 0, kBlue, 11, 0, kIndigo));
  else image.Fill(Circle(6, 6, 2.6f), WithAlpha(Hex(0x9AA6BF), 0.55f));
  return image;
}

// A speech bubble built from a rounded box plus a tail stroke, with three white dots 3.3 px apart.
Image FeedbackIcon() {
  Image image(17, 17);
  const auto bubble = Union(RoundBox(1, 2, 16, 13, 4), Polyline({{5, 12}, {4.2f, 15.6f}, {8.5f, 12.5f}}, 1.4f));
  image.Fill(bubble, kLink);
  for (int i = 0; i < 3; ++i) image.Fill(Circle(5.2f + i * 3.3f, 7.5f, 1.1f), kWhite);
  return image;
}

// Text is centred on w/2 (align 1). The top is chosen so a line box of 1.32 times the size is
// centred vertically: for h 16 and size 10 it is (16 - 13.2)/2 = 1.4.
Image Pill(int w, int h, Paint fill, const std::string& text, int size, Rgba ink) {
  Image image = Button(w, h, h / 2.0f, std::move(fill));
  image.Text(text, w / 2.0f, (h - size * 1.32f) / 2.0f, size, true, ink, 1);
  return image;
}

// Heights over 480 add the panel from y 457 to 14 px above the bottom. For 580 that is 457 to 566;
// 480 gives the plain backdrop.
Image MainBackground(int height) {
  Image image(664, height);
  DrawWindowBackground(image, 300);
  if (height > 480) {
    // The custom install panel under the agreement row.
    image.Fill(RoundBox(20, 457, 644, static_cast<float>(height) - 14, 8), kPanel);
  }
  return image;
}

// A 606 by 412 backdrop with a shorter top fade of 260 px.
Image SdkBackground() {
  Image image(606, 412);
  DrawWindowBackground(image, 260);
  // A soft halo behind the app icon.
  image.Shadow(Circle(303, 196, 40), WithAlpha(Hex(0xDCE6FF), 0.7f), 70);
  return image;
}

// A flat white backdrop with a 90 px blue fade and a 1 px line just inside the rounded edge.
Image MessageBackground() {
  Image image(464, 220);
  image.FillAll(Solid(kWhite));
  image.FillAll(Linear(0, 0, Hex(0xEEF3FF), 0, 90, WithAlpha(kWhite, 0.0f)));
  image.Fill(Ring(RoundBox(0, 0, 464, 220, 6), 1.0f), kLine);
  return image;
}

// A 16 px mark at the origin, with 13 px bold text starting 5 px to its right.
Image TitleImage() {
  Image image(88, 16);
  DrawBrandMark(image, 0, 0, 16, false);
  image.Text("Zonmart", 21, -1, 13, true, kInk);
  return image;
}

// The 92 px mark starts at x 14, leaving 14 px on each side of the 120 px width. Both text lines
// are centred on x 60.
Image MainLogo() {
  Image image(120, 160);
  DrawBrandMark(image, 14, 6, 92, true);
  image.Text("Zonmart", 60, 112, 22, true, kInk, 1);
  image.Text("Morlune 应用商店", 60, 140, 12, false, kInkMute, 1);
  return image;
}

// at centres the mark in a square image. With a shadow, the mark is lifted by 3% of size to leave
// room for the shadow below. For size 104 and mark 88: at = 8 and the top is 4.88.
Image MarkImage(bool app, int size, float mark, bool shadow) {
  Image image(size, size);
  const float at = (size - mark) / 2.0f;
  if (app) DrawAppMark(image, at, at - (shadow ? size * 0.03f : 0), mark, shadow);
  else DrawBrandMark(image, at, at - (shadow ? size * 0.03f : 0), mark, shadow);
  return image;
}

Image PathEdit() {
  return Button(600, 32, 6, Solid(Hex(0xFBFCFD)), Hex(0xD9DDE5), 1.0f);
}

Image BrowseButton(bool hover) { return Button(72, 28, 4, Solid(hover ? Hex(0xD6E4FF) : Hex(0xE8F0FF))); }

// Track and bar are both 600 by 6 with radius 3, so each has fully round ends.
Image ProgressTrack() { return Button(600, 6, 3, Solid(Hex(0xE6E9F0))); }

Image ProgressBar() { return Button(600, 6, 3, Linear(0, 0, kBlue, 600, 0, kIndigo)); }

}  // namespace

// A function-local static, built on the first call and returned by reference. No image is drawn
// here. The names carry their subfolder, which main creates under the output folder.
const std::vector<SkinImage>& SkinImages() {
  static const std::vector<SkinImage> images = {
      {"img/bkg_main.png", [] { return MainBackground(480); }},
      {"img/bkg_custom_install.png", [] { return MainBackground(580); }},
      {"img/bkg_sdk_main.png", SdkBackground},
      {"img/bkg_message.png", MessageBackground},
      {"img/icon.png", [] { return MarkImage(false, 64, 60, false); }},
      {"img/zon_title.png", TitleImage},
      {"img/title_tag.png", [] { return Pill(34, 16, Solid(Hex(0xE8F0FF)), "官方", 10, kBlue); }},
      {"img/main_logo.png", MainLogo},
      {"img/main_logo_tag.png",
       [] { return Pill(47, 21, Linear(0, 0, Hex(0xFF8A3D), 47, 0, Hex(0xFF5F6D)), "PC版", 12, kWhite); }},
      {"img/app_logo.png", [] { return MarkImage(true, 104, 88, true); }},
      {"img/sdk_zon.png", [] { return MarkImage(false, 104, 88, true); }},
      {"img/mini_btn_normal.png", [] { return Minimise(false); }},
      {"img/mini_btn_hover.png", [] { return Minimise(true); }},
      {"img/close_btn_normal.png", [] { return CloseCross(false); }},
      {"img/close_btn_hover.png", [] { return CloseCross(true); }},
      {"img/main_btn_normal.png", [] { return PrimaryButton(148, 42, 0); }},
      {"img/main_btn_hover.png", [] { return PrimaryButton(148, 42, 1); }},
      {"img/main_btn_disable.png", [] { return PrimaryButton(148, 42, 2); }},
      {"img/main_app_btn_normal.png", [] { return AppButton(0); }},
      {"img/main_app_btn_hover.png", [] { return AppButton(1); }},
      {"img/main_app_btn_disable.png", [] { return AppButton(2); }},
      {"img/sdk_confirm_btn_normal.png", [] { return PrimaryButton(136, 48, 0); }},
      {"img/sdk_confirm_btn_hover.png", [] { return PrimaryButton(136, 48, 1); }},
      {"img/sdk_confirm_btn_disable.png", [] { return PrimaryButton(136, 48, 2); }},
      {"img/sdk_cancel_btn_normal.png", [] { return SecondaryButton(136, 48, false); }},
      {"img/sdk_cancel_btn_hover.png", [] { return SecondaryButton(136, 48, true); }},
      {"img/confirm_btn_normal.png", [] { return PrimaryButton(112, 40, 0); }},
      {"img/confirm_btn_hover.png", [] { return PrimaryButton(112, 40, 1); }},
      {"img/cancel_btn_normal.png", [] { return SecondaryButton(112, 40, false); }},
      {"img/cancel_btn_hover.png", [] { return SecondaryButton(112, 40, true); }},
      {"img/normal_opt.png", [] { return Check(false); }},
      {"img/select_opt.png", [] { return Check(true); }},
      {"img/expand_down_btn_normal.png", [] { return Chevron(true, false); }},
      {"img/expand_down_btn_hover.png", [] { return Chevron(true, true); }},
      {"img/expand_up_btn_normal.png", [] { return Chevron(false, false); }},
      {"img/expand_up_btn_hover.png", [] { return Chevron(false, true); }},
      {"img/carousel_enable_btn.png", [] { return Dot(true); }},
      {"img/carousel_disable_btn.png", [] { return Dot(false); }},
      {"img/carousel_0.png", [] { return CarouselPage(0); }},
      {"img/carousel_1.png", [] { return CarouselPage(1); }},
      {"img/carousel_2.png", [] { return CarouselPage(2); }},
      {"img/carousel_3.png", [] { return CarouselPage(3); }},
      {"img/feedback_icon.png", FeedbackIcon},
      {"img/path_edit_bkg.png", PathEdit},
      {"img/browse_btn_normal.png", [] { return BrowseButton(false); }},
      {"img/browse_btn_hover.png", [] { return BrowseButton(true); }},
      {"img/process_normal.png", ProgressTrack},
      {"img/process_light.png", ProgressBar},
  };
  return images;
}

}  // namespace skin
