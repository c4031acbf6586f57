/*
 * Holds the state every control shares, and the base behaviour built on it. Setters update a field
 * and then ask the window for a repaint, or for a new arrangement when size or placement changes.
 * It also paints the background, border and text by default, hit tests, and parses layout
 * attributes. IsShown and IsActive walk the parent links set by AttachTo, so a hidden or disabled
 * ancestor makes them false for every control below it. Until AttachTo gives the control a window,
 * repaint and arrange requests are dropped.
 */
#include "kits/ui/control.h"

#include "kits/ui/attribute_values.h"
#include "kits/ui/canvas.h"
#include "kits/ui/container.h"
#include "kits/ui/window.h"

namespace ui {

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Control: return "control";
    case ControlKind::Label: return "label";
    case ControlKind::Button: return "button";
    case ControlKind::Option: return "option";
    case ControlKind::Progress: return "progress";
    case ControlKind::Edit: return "edit";
    case ControlKind::VerticalLayout: return "vertical";
    case ControlKind::HorizontalLayout: return "horizontal";
  }
  // Reached only for a value outside the listed kinds, so the function never returns null.
  return "control";
}

Control::Control(ControlKind kind) : kind_(kind) {}

Control::~Control() = default;

bool Control::IsShown() const {
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

bool Control::IsActive() const {
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // A hidden control drops its hover and press state, so it does not reappear highlighted or
  // pressed.
  if (!visible) {
    hot_ = false;
    pushed_ = false;
  }
  // Hidden children take no space in a layout, so a visibility change needs a new arrangement, not
  // only a repaint.
  NeedArrange();
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    hot_ = false;
    pushed_ = false;
  }
  // Enablement changes only colours, so a repaint suffices.
  Invalidate();
}

void Control::SetText(std::string text) {
  if (text_ == text) return;
  text_ = std::move(text);
  Invalidate();
}

void Control::SetTextColor(Color color) {
  text_color_ = color;
  Invalidate();
}

void Control::SetDisabledTextColor(Color color) {
  disabled_text_color_ = color;
  Invalidate();
}

void Control::SetFont(int font) {
  font_ = font;
  Invalidate();
}

void Control::SetTextAlign(HAlign align, VAlign valign) {
  align_ = align;
  valign_ = valign;
  Invalidate();
}

void Control::SetTextPadding(Padding padding) {
  text_padding_ = padding;
  Invalidate();
}

void Control::SetWordWrap(bool wrap) {
  word_wrap_ = wrap;
  Invalidate();
}

void Control::SetPadding(Padding padding) {
  if (padding_ == padding) return;
  padding_ = padding;
  NeedArrange();
}

void Control::SetFixedWidth(int width) {
  // A negative width is stored as 0, which layouts treat as no fixed width, so the control
  // stretches.
  fixed_width_ = width < 0 ? 0 : width;
  NeedArrange();
}

void Control::SetFixedHeight(int height) {
  fixed_height_ = height < 0 ? 0 : height;
  NeedArrange();
}

void Control::SetFloatPos(Rect pos) {
  // Setting a float position also turns floating on, which takes the control out of its layout's
  // stacking.
  float_ = true;
  float_pos_ = pos;
  NeedArrange();
}

void Control::SetBkColor(Color color) {
  bk_color_ = color;
  Invalidate();
}

bool Control::SetBkImage(std::string_view image) {
  auto ref = ParseImageRef(image);
  // On a parse failure the previous image is kept and no repaint is asked for.
  if (!ref) return false;
  bk_image_ = std::move(*ref);
  Invalidate();
  return true;
}

void Control::SetBorder(Color color, int size, int round) {
  border_color_ = color;
  border_size_ = size;
  border_round_ = round;
  Invalidate();
}

void Control::AttachTo(Window* window, Container* parent) {
  // Only records the links; Container::AttachTree carries them down to descendants.
  window_ = window;
  parent_ = parent;
}

void Control::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Invalidate();
}

void Control::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Invalidate();
}

void Control::Invalidate() const {
  if (window_) window_->Invalidate();
}

void Control::NeedArrange() const {
  if (window_) window_->NeedArrange();
}

void Control::SetPos(const Rect& rect) { pos_ = rect; }

Control* Control::HitTest(Point point) {
  // Hidden controls and points outside the rect never hit; a control that is not clickable lets
  // the point fall through to its container.
  if (!visible_ || !pos_.Contains(point)) return nullptr;
  return IsClickable() ? this : nullptr;
}

void Control::Visit(const std::function<void(Control&)>& visit) { visit(*this); }

// Uses IsActive, so a control inside a disabled container also draws in the disabled colour.
Color Control::CurrentTextColor() const { return IsActive() ? text_color_ : disabled_text_color_; }

void Control::PaintBackground(Canvas& canvas) const {
  // Order matters: fill, then image, then border, so the border stays on top of the image. A
  // transparent colour or a border size of zero skips its step.
  if (!bk_color_.Transparent()) canvas.FillRect(pos_, bk_color_, border_round_);
  if (!bk_image_.Empty()) canvas.DrawImage(bk_image_, pos_);
  if (border_size_ > 0 && !border_color_.Transparent()) canvas.DrawBorder(pos_, border_color_, border_size_, border_round_);
}

void Control::PaintText(Canvas& canvas, Color color) const {
  if (text_.empty()) return;
  // Text goes in the control rect shrunk by the text padding, which is separate from the layout
  // padding containers use.
  const Rect box{pos_.left + text_padding_.left, pos_.top + text_padding_.top, pos_.right - text_padding_.right,
                 pos_.bottom - text_padding_.bottom};
  TextStyle style;
  style.font = font_;
  style.color = color;
  style.align = align_;
  style.valign = valign_;
  style.word_wrap = word_wrap_;
  style.end_ellipsis = end_ellipsis_;
  canvas.DrawText(text_, box, style);
}

void Control::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  PaintText(canvas, CurrentTextColor());
}

namespace {

std::optional<HAlign> ParseHAlign(std::string_view value) {
  if (value == "left") return HAlign::Left;
  if (value == "center") return HAlign::Center;
  if (value == "right") return HAlign::Right;
  return std::nullopt;
}

std::optional<VAlign> ParseVAlign(std::string_view value) {
  if (value == "top") return VAlign::Top;
  if (value == "center" || value == "vcenter") return VAlign::Center;
  if (value == "bottom") return VAlign::Bottom;
  return std::nullopt;
}

template <typename T, typename F>
AttributeResult Apply(const std::optional<T>& parsed, F&& apply) {
  // A value that fails to parse leaves the field untouched.
  if (!parsed) return AttributeResult::BadValue;
  apply(*parsed);
  return AttributeResult::Applied;
}

}  // namespace

// Each attribute writes its field directly rather than through the setters, so no repaint or
// arrangement is asked for, and only width and height are clamped.
AttributeResult Control::SetAttribute(std::string_view name, std::string_view value) {
  using R = AttributeResult;
  if (name == "name") {
    name_ = std::string(value);
    return R::Applied;
  }
  if (name == "text") {
    text_ = std::string(value);
    return R::Applied;
  }
  if (name == "tooltip") {
    tooltip_ = std::string(value);
    return R::Applied;
  }
  if (name == "userdata") {
    user_data_ = std::string(value);
    return R::Applied;
  }
  if (name == "width") return Apply(ParseInt(value), [&](int v) { fixed_width_ = v < 0 ? 0 : v; });
  if (name == "height") return Apply(ParseInt(value), [&](int v) { fixed_height_ = v < 0 ? 0 : v; });
  if (name == "minwidth") return Apply(ParseInt(value), [&](int v) { min_size_.cx = v; });
  if (name == "minheight") return Apply(ParseInt(value), [&](int v) { min_size_.cy = v; });
  if (name == "maxwidth") return Apply(ParseInt(value), [&](int v) { max_size_.cx = v; });
  if (name == "maxheight") return Apply(ParseInt(value), [&](int v) { max_size_.cy = v; });
  if (name == "padding") return Apply(ParseEdges(value), [&](Rect v) { padding_ = v; });
  if (name == "float") return Apply(ParseBool(value), [&](bool v) { float_ = v; });
  if (name == "pos") {
    // A float position; on a control that does not float it gives the fixed size.
    return Apply(ParseEdges(value), [&](Rect v) {
      float_pos_ = v;
      // Only a positive width or height becomes a fixed size. float_ is left as it is, so the
      // float attribute decides whether the rect is used as a position.
      if (v.Width() > 0) fixed_width_ = v.Width();
      if (v.Height() > 0) fixed_height_ = v.Height();
    });
  }
  if (name == "visible") return Apply(ParseBool(value), [&](bool v) { visible_ = v; });
  if (name == "enabled") return Apply(ParseBool(value), [&](bool v) { enabled_ = v; });
  if (name == "textcolor") return Apply(ParseColor(value), [&](Color v) { text_color_ = v; });
  if (name == "disabledtextcolor") return Apply(ParseColor(value), [&](Color v) { disabled_text_color_ = v; });
  if (name == "font") return Apply(ParseInt(value), [&](int v) { font_ = v; });
  if (name == "align") return Apply(ParseHAlign(value), [&](HAlign v) { align_ = v; });
  if (name == "valign") return Apply(ParseVAlign(value), [&](VAlign v) { valign_ = v; });
  if (name == "textpadding") return Apply(ParseEdges(value), [&](Rect v) { text_padding_ = v; });
  // Both names set the same word-wrap flag.
  if (name == "wordwrap" || name == "multiline") return Apply(ParseBool(value), [&](bool v) { word_wrap_ = v; });
  if (name == "endellipsis") return Apply(ParseBool(value), [&](bool v) { end_ellipsis_ = v; });
  if (name == "bkcolor") return Apply(ParseColor(value), [&](Color v) { bk_color_ = v; });
  if (name == "bkimage") return Apply(ParseImageRef(value), [&](const ImageRef& v) { bk_image_ = v; });
  if (name == "bordercolor") return Apply(ParseColor(value), [&](Color v) { border_color_ = v; });
  if (name == "bordersize") return Apply(ParseInt(value), [&](int v) { border_size_ = v; });
  if (name == "borderround") return Apply(ParseInt(value), [&](int v) { border_round_ = v; });
  if (name == "cursor") {
    // Only these two cursors are accepted; anything else is rejected rather than read as the
    // arrow.
    if (value != "hand" && value != "arrow") return R::BadValue;
    hand_cursor_ = value == "hand";
    return R::Applied;
  }
  // Unknown lets the caller tell a name no one handles from a known name with a bad value.
  return R::Unknown;
}

}  // namespace ui
