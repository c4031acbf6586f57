#pragma once
// The control tree of a window. Every control has a name, a box in its layout (fixed or
// stretching size, padding, or a float position), visibility, enabled state, text with
// its colours and font, a background colour, border and image. Controls belong to their
// window and are touched on the UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kits/ui/color.h"
#include "kits/ui/geometry.h"
#include "kits/ui/image_ref.h"

namespace ui {

class Canvas;
class Container;
class Window;

enum class ControlKind { Control, Label, Button, Option, Progress, Edit, VerticalLayout, HorizontalLayout };

// "control", "label", "button", "option", "progress", "edit", "vertical", "horizontal".
const char* KindName(ControlKind kind);

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

// What an attribute setter made of a layout attribute.
enum class AttributeResult { Applied, Unknown, BadValue };

class Control {
 public:
  explicit Control(ControlKind kind = ControlKind::Control);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind Kind() const { return kind_; }
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  Container* GetParent() const { return parent_; }
  Window* GetWindow() const { return window_; }

  // Own flag; IsShown also needs every ancestor visible.
  bool IsVisible() const { return visible_; }
  bool IsShown() const;
  void SetVisible(bool visible);
  // Own flag; IsActive also needs every ancestor enabled.
  bool IsEnabled() const { return enabled_; }
  bool IsActive() const;
  void SetEnabled(bool enabled);

  const std::string& GetText() const { return text_; }
  void SetText(std::string text);
  Color GetTextColor() const { return text_color_; }
  void SetTextColor(Color color);
  Color GetDisabledTextColor() const { return disabled_text_color_; }
  void SetDisabledTextColor(Color color);
  int GetFont() const { return font_; }  // -1: the window's default font
  void SetFont(int font);
  HAlign GetTextAlign() const { return align_; }
  VAlign GetTextVAlign() const { return valign_; }
  void SetTextAlign(HAlign align, VAlign valign);
  Padding GetTextPadding() const { return text_padding_; }
  void SetTextPadding(Padding padding);
  bool IsWordWrap() const { return word_wrap_; }
  void SetWordWrap(bool wrap);
  bool IsEndEllipsis() const { return end_ellipsis_; }

  // Box in the parent layout. A fixed size of 0 stretches.
  Padding GetPadding() const { return padding_; }
  void SetPadding(Padding padding);
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  Size GetMinSize() const { return min_size_; }
  Size GetMaxSize() const { return max_size_; }  // 0: no limit
  bool IsFloat() const { return float_; }
  Rect GetFloatPos() const { return float_pos_; }
  void SetFloatPos(Rect pos);  // makes the control float at pos inside its parent
  // Where the last arrangement put the control, in window coordinates.
  Rect GetPos() const { return pos_; }

  Color GetBkColor() const { return bk_color_; }
  void SetBkColor(Color color);
  const ImageRef& GetBkImage() const { return bk_image_; }
  // A plain file name or an image description (see image_ref.h); false when malformed.
  bool SetBkImage(std::string_view image);
  Color GetBorderColor() const { return border_color_; }
  int GetBorderSize() const { return border_size_; }
  int GetBorderRound() const { return border_round_; }
  void SetBorder(Color color, int size, int round);

  const std::string& GetToolTip() const { return tooltip_; }
  bool ShowsHandCursor() const { return hand_cursor_; }
  const std::string& GetUserData() const { return user_data_; }
  void SetUserData(std::string data) { user_data_ = std::move(data); }

  // A control the mouse can press and automation can click.
  virtual bool IsClickable() const { return false; }
  // The control's reaction to a click that passed the checks of Window::Click.
  virtual void Activate() {}

  virtual void Paint(Canvas& canvas) const;

  // One layout attribute; Unknown for a name this kind does not have.
  virtual AttributeResult SetAttribute(std::string_view name, std::string_view value);

  // Arrangement: places the control (and its children) in `rect`.
  virtual void SetPos(const Rect& rect);
  // Deepest shown control at `point` that takes the mouse (itself or a child).
  virtual Control* HitTest(Point point);
  // Calls `visit` for this control and every descendant, parents first.
  virtual void Visit(const std::function<void(Control&)>& visit);

  // Kit internals.
  void AttachTo(Window* window, Container* parent);
  void SetHot(bool hot);
  void SetPushed(bool pushed);
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

 protected:
  void Invalidate() const;  // repaint
  void NeedArrange() const;  // sizes or visibility changed
  void PaintBackground(Canvas& canvas) const;
  void PaintText(Canvas& canvas, Color color) const;
  Color CurrentTextColor() const;

 private:
  ControlKind kind_;
  std::string name_;
  Window* window_ = nullptr;
  Container* parent_ = nullptr;
  bool visible_ = true;
  bool enabled_ = true;
  bool hot_ = false;
  bool pushed_ = false;

  std::string text_;
  Color text_color_{0xFF000000};
  Color disabled_text_color_{0xFFA9A9A9};
  int font_ = -1;
  HAlign align_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  Padding text_padding_;
  bool word_wrap_ = false;
  bool end_ellipsis_ = false;

  Padding padding_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  Size min_size_;
  Size max_size_;
  bool float_ = false;
  Rect float_pos_;
  Rect pos_;

  Color bk_color_;
  ImageRef bk_image_;
  Color border_color_;
  int border_size_ = 0;
  int border_round_ = 0;

  std::string tooltip_;
  bool hand_cursor_ = false;
  std::string user_data_;
};

}  // namespace ui
