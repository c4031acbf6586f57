#pragma once
// What controls paint on, in layout coordinates. The renderer's painter implements it
// over a pixel surface at the window's scale; controls never see pixels.

#include <string_view>

#include "kits/ui/color.h"
#include "kits/ui/control.h"
#include "kits/ui/geometry.h"
#include "kits/ui/image_ref.h"

namespace ui {

struct TextStyle {
  int font = -1;  // index in the window's fonts, -1 for its default
  Color color{0xFF000000};
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Center;
  bool word_wrap = false;
  bool end_ellipsis = false;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void FillRect(const Rect& rect, Color color, int round = 0) = 0;
  virtual void DrawBorder(const Rect& rect, Color color, int size, int round) = 0;
  // Draws the image into `rect` following its modifiers; false when it cannot be drawn.
  virtual bool DrawImage(const ImageRef& image, const Rect& rect) = 0;
  virtual void DrawText(std::string_view text, const Rect& rect, const TextStyle& style) = 0;
  // Width of a single line of text in layout pixels.
  virtual int MeasureText(std::string_view text, int font) = 0;

  // Drawing stays inside the intersection of the pushed rectangles.
  virtual void PushClip(const Rect& rect) = 0;
  virtual void PopClip() = 0;
};

}  // namespace ui
