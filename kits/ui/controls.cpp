/*
 * Implements the behaviour of the label-derived controls. Buttons pick an image, text colour and
 * background for the hot, pushed and disabled states. Options add a selected state that a group
 * keeps exclusive across the whole window tree. Progress bars keep a value clamped to a range and
 * paint a share of a foreground image. Edits take UTF-8 input up to a character limit and draw a
 * caret while focused. Setters that change appearance call Invalidate, while SetAttribute writes
 * fields directly and passes names it does not know to the base class. Clicks, text changes and
 * returns reach the window through SendNotify.
 */
#include "kits/ui/controls.h"

#include <algorithm>

#include "kits/ui/attribute_values.h"
#include "kits/ui/canvas.h"
#include "kits/ui/container.h"
#include "kits/ui/window.h"

namespace ui {
namespace {

// Every SetAttribute below uses this helper. A value that ParseImageRef rejects leaves the slot
// untouched and reports BadValue. Unlike the public image setters, it never calls Invalidate.
AttributeResult ImageAttribute(ImageRef& slot, std::string_view value) {
  auto ref = ParseImageRef(value);
  if (!ref) return AttributeResult::BadValue;
  slot = std::move(*ref);
  return AttributeResult::Applied;
}

// Colours follow the same contract: the slot keeps its old colour when ParseColor fails.
AttributeResult ColorAttribute(Color& slot, std::string_view value) {
  auto color = ParseColor(value);
  if (!color) return AttributeResult::BadValue;
  slot = *color;
  return AttributeResult::Applied;
}

// Bytes of the last UTF-8 character of `text`.
std::size_t LastCharBytes(const std::string& text) {
  // Walks back over continuation bytes (10xxxxxx) until it reaches a lead byte, and counts that
  // byte too. For "a€", whose last character takes three bytes, it returns 3; for an empty string
  // it returns 0.
  std::size_t n = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    ++n;
    if ((static_cast<unsigned char>(*it) & 0xC0) != 0x80) break;
  }
  return n;
}

// Counts characters by counting every byte that is not a continuation byte, so "a€" gives 2.
std::size_t CountChars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Button

bool Button::SetImage(ImageRef& slot, std::string_view image) {
  auto ref = ParseImageRef(image);
  if (!ref) return false;
  slot = std::move(*ref);
  // The repaint happens only after a successful parse; a malformed image returns false and keeps
  // the old one.
  Invalidate();
  return true;
}

bool Button::SetNormalImage(std::string_view image) { return SetImage(normal_, image); }
bool Button::SetHotImage(std::string_view image) { return SetImage(hot_image_, image); }
bool Button::SetPushedImage(std::string_view image) { return SetImage(pushed_image_, image); }
bool Button::SetDisabledImage(std::string_view image) { return SetImage(disabled_, image); }

void Button::SetHotTextColor(Color color) {
  hot_text_color_ = color;
  Invalidate();
}

void Button::SetPushedTextColor(Color color) {
  pushed_text_color_ = color;
  Invalidate();
}

void Button::SetHotBkColor(Color color) {
  hot_bk_color_ = color;
  Invalidate();
}

// The click is sent only when the button is attached to a window; a detached button does nothing.
void Button::Activate() {
  if (Window* window = GetWindow()) window->SendNotify(this, kNotifyClick);
}

// A disabled button uses its own image, or the normal one if it has none. A pushed button prefers
// the pushed image, then the hot one, so a button with only a hot image still changes while
// pressed. Everything else shows the normal image.
const ImageRef& Button::StateImage() const {
  if (!IsActive()) return disabled_.Empty() ? normal_ : disabled_;
  if (IsPushed() && !pushed_image_.Empty()) return pushed_image_;
  if ((IsHot() || IsPushed()) && !hot_image_.Empty()) return hot_image_;
  return normal_;
}

// Uses the same order as StateImage, with a transparent colour meaning unset. A disabled button
// always uses the disabled text colour from Control.
Color Button::StateTextColor() const {
  if (!IsActive()) return GetDisabledTextColor();
  if (IsPushed() && !pushed_text_color_.Transparent()) return pushed_text_color_;
  if ((IsHot() || IsPushed()) && !hot_text_color_.Transparent()) return hot_text_color_;
  return GetTextColor();
}

// Layers are drawn in this order: base background, hot background, disabled background, state
// image, text. The two fills never both apply, because one needs IsActive and the other needs its
// absence.
void Button::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  if ((IsHot() || IsPushed()) && IsActive() && !hot_bk_color_.Transparent()) {
    canvas.FillRect(GetPos(), hot_bk_color_, GetBorderRound());
  }
  if (!IsActive() && !disabled_bk_color_.Transparent()) {
    canvas.FillRect(GetPos(), disabled_bk_color_, GetBorderRound());
  }
  const ImageRef& image = StateImage();
  if (!image.Empty()) canvas.DrawImage(image, GetPos());
  PaintText(canvas, StateTextColor());
}

// Names must match exactly. Anything else, including text and box attributes, falls through to
// Label's handling.
AttributeResult Button::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") return ImageAttribute(normal_, value);
  if (name == "hotimage") return ImageAttribute(hot_image_, value);
  if (name == "pushedimage") return ImageAttribute(pushed_image_, value);
  if (name == "disabledimage") return ImageAttribute(disabled_, value);
  if (name == "hottextcolor") return ColorAttribute(hot_text_color_, value);
  if (name == "pushedtextcolor") return ColorAttribute(pushed_text_color_, value);
  if (name == "hotbkcolor") return ColorAttribute(hot_bk_color_, value);
  if (name == "disabledbkcolor") return ColorAttribute(disabled_bk_color_, value);
  return Label::SetAttribute(name, value);
}

// Option

void Option::Selected(bool selected, bool notify) {
  // The early return ends the recursion below, since a cleared option is already changed when it
  // runs its own Selected(false). Re-selecting an option that is already selected changes and
  // notifies nothing.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  Window* window = GetWindow();
  // Turning an option on in a group walks the whole window tree from the root, not just the
  // parent. It clears every other selected option with the same group name, and each cleared one
  // sends its own selectchanged before this option does.
  if (selected && !group_.empty() && window && window->GetRoot()) {
    window->GetRoot()->Visit([&](Control& control) {
      auto* other = dynamic_cast<Option*>(&control);
      if (other && other != this && other->group_ == group_ && other->selected_) other->Selected(false, notify);
    });
  }
  if (notify && window) window->SendNotify(this, kNotifySelectChanged);
}

// Like Button's image setters, a malformed description keeps the old image and returns false.
bool Option::SetSelectedImage(std::string_view image) {
  auto ref = ParseImageRef(image);
  if (!ref) return false;
  selected_image_ = std::move(*ref);
  Invalidate();
  return true;
}

bool Option::SetSelectedHotImage(std::string_view image) {
  auto ref = ParseImageRef(image);
  if (!ref) return false;
  selected_hot_image_ = std::move(*ref);
  Invalidate();
  return true;
}

// The click is sent before the state changes, so a handler reading IsSelected sees the old state.
// A grouped option that is already selected stays selected and sends no selectchanged.
void Option::Activate() {
  Button::Activate();
  if (!group_.empty()) Selected(true);
  else Selected(!selected_);
}

// Starts from the button's state image, then overrides it. While active and selected, it uses the
// selected-hot image when hovered, else the selected image. While disabled and selected, the
// selected image replaces even the disabled one.
void Option::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  const ImageRef* image = &StateImage();
  if (selected_ && IsActive()) {
    if (IsHot() && !selected_hot_image_.Empty()) image = &selected_hot_image_;
    else if (!selected_image_.Empty()) image = &selected_image_;
  } else if (selected_ && !selected_image_.Empty()) {
    image = &selected_image_;
  }
  if (!image->Empty()) canvas.DrawImage(*image, GetPos());
  Color color = StateTextColor();
  // The selected text colour applies only while active, so a disabled selected option keeps the
  // disabled colour.
  if (selected_ && IsActive() && !selected_text_color_.Transparent()) color = selected_text_color_;
  PaintText(canvas, color);
}

AttributeResult Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedimage") return ImageAttribute(selected_image_, value);
  if (name == "selectedhotimage") return ImageAttribute(selected_hot_image_, value);
  if (name == "selectedtextcolor") return ColorAttribute(selected_text_color_, value);
  // Any string is stored, even an empty one; an empty group makes the option toggle on its own.
  if (name == "group") {
    group_ = std::string(value);
    return AttributeResult::Applied;
  }
  // Sets the flag directly, with no group clearing, repaint or notification.
  if (name == "selected") {
    auto v = ParseBool(value);
    if (!v) return AttributeResult::BadValue;
    selected_ = *v;
    return AttributeResult::Applied;
  }
  return Button::SetAttribute(name, value);
}

// Progress

void Progress::SetMinValue(int value) {
  // Raising min above max drags max up with it, then SetValue re-clamps the value. With 0..100 and
  // value 50, SetMinValue(150) leaves 150..150 with value 150. The final Invalidate is needed
  // because SetValue returns early when the value itself is unchanged.
  min_ = value;
  if (max_ < min_) max_ = min_;
  SetValue(value_);
  Invalidate();
}

// Mirrors SetMinValue: with 0..100 and value 50, SetMaxValue(30) gives 0..30 with value 30.
void Progress::SetMaxValue(int value) {
  max_ = value;
  if (min_ > max_) min_ = max_;
  SetValue(value_);
  Invalidate();
}

// Clamps first, so the early return compares the value that would be stored; an unchanged value
// skips the repaint.
void Progress::SetValue(int value) {
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

bool Progress::SetForeImage(std::string_view image) {
  auto ref = ParseImageRef(image);
  if (!ref) return false;
  fore_ = std::move(*ref);
  Invalidate();
  return true;
}

void Progress::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  const Rect pos = GetPos();
  // Nothing is drawn for an empty range, a value at the minimum, or a missing foreground image.
  if (max_ > min_ && value_ > min_ && !fore_.Empty()) {
    Rect part = pos;
    // Computes the filled share of the bar. With 0..100, value 25 and a 200-pixel-wide bar, the
    // share is 0.25 and the part is the left 50 pixels, rounded to nearest. Vertical bars fill
    // from the bottom up.
    const double share = static_cast<double>(value_ - min_) / (max_ - min_);
    if (horizontal_) part.right = pos.left + static_cast<int>(pos.Width() * share + 0.5);
    else part.top = pos.bottom - static_cast<int>(pos.Height() * share + 0.5);
    // With corners the image stretches into the part (keeping its rounded ends); without
    // them the part shows its share of the whole image.
    const Rect& c = fore_.corner;
    if (c.left || c.top || c.right || c.bottom) {
      canvas.DrawImage(fore_, part);
    } else if (!part.Empty()) {
      canvas.PushClip(part);
      canvas.DrawImage(fore_, pos);
      canvas.PopClip();
    }
  }
  PaintText(canvas, CurrentTextColor());
}

AttributeResult Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "foreimage") return ImageAttribute(fore_, value);
  // The three numbers are set one at a time and re-clamped after each, so their order matters.
  // With the default 0..100, value="150" before max="200" stores 100, while max="200" before
  // value="150" stores 150. A max below min becomes min here, whereas SetMaxValue lowers min
  // instead.
  if (name == "min" || name == "max" || name == "value") {
    auto v = ParseInt(value);
    if (!v) return AttributeResult::BadValue;
    if (name == "min") min_ = *v;
    else if (name == "max") max_ = *v;
    else value_ = *v;
    if (max_ < min_) max_ = min_;
    value_ = std::clamp(value_, min_, max_);
    return AttributeResult::Applied;
  }
  if (name == "hor") {
    auto v = ParseBool(value);
    if (!v) return AttributeResult::BadValue;
    horizontal_ = *v;
    return AttributeResult::Applied;
  }
  return Label::SetAttribute(name, value);
}

// Edit

void Edit::SetReadOnly(bool read_only) {
  read_only_ = read_only;
  Invalidate();
}

// Clicking an edit only moves the keyboard focus to it; no click notification is sent.
void Edit::Activate() {
  if (Window* window = GetWindow()) window->SetFocus(this);
}

// Skips the repaint when the state does not change.
void Edit::SetFocused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  Invalidate();
}

void Edit::InsertText(std::string_view utf8) {
  // Input is silently ignored while read-only, or while this control or any ancestor is disabled.
  if (read_only_ || !IsActive()) return;
  std::string text = GetText();
  std::size_t chars = CountChars(text);
  // Whole characters only, up to the limit.
  std::size_t at = 0;
  // Copies one character per pass, a lead byte plus its continuation bytes, so a character is
  // never split. With max 255 and 254 characters already present, inserting "ab" appends only "a".
  while (at < utf8.size() && chars < max_chars_) {
    std::size_t len = 1;
    while (at + len < utf8.size() && (static_cast<unsigned char>(utf8[at + len]) & 0xC0) == 0x80) ++len;
    text.append(utf8.substr(at, len));
    at += len;
    ++chars;
  }
  // If nothing was appended, for example at the limit or on empty input, there is no SetText and
  // no textchanged.
  if (text == GetText()) return;
  SetText(std::move(text));
  if (Window* window = GetWindow()) window->SendNotify(this, kNotifyTextChanged);
}

void Edit::Backspace() {
  // Removes exactly one UTF-8 character from the end; input and deletion only ever touch the end
  // of the text.
  if (read_only_ || !IsActive() || GetText().empty()) return;
  std::string text = GetText();
  text.resize(text.size() - LastCharBytes(text));
  SetText(std::move(text));
  if (Window* window = GetWindow()) window->SendNotify(this, kNotifyTextChanged);
}

// Sends return regardless of the read-only or enabled state.
void Edit::Return() {
  if (Window* window = GetWindow()) window->SendNotify(this, kNotifyReturn);
}

void Edit::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  const ImageRef* image = &normal_;
  // Image priority is disabled, then focused, then hot, then normal, each only when that image is
  // set.
  if (!IsActive() && !disabled_.Empty()) image = &disabled_;
  else if (focused_ && !focused_image_.Empty()) image = &focused_image_;
  else if (IsHot() && !hot_image_.Empty()) image = &hot_image_;
  if (!image->Empty()) canvas.DrawImage(*image, GetPos());
  PaintText(canvas, CurrentTextColor());
  // The caret is drawn after the text as a one-pixel line, one pixel past the measured text width
  // and kept inside the right text padding. It spans the middle half of the height, so a
  // 32-pixel-high edit gets a caret from top+8 to bottom-8.
  if (focused_ && IsActive() && !read_only_) {
    const Rect pos = GetPos();
    const Padding pad = GetTextPadding();
    const int x = std::min(pos.right - pad.right - 1, pos.left + pad.left + canvas.MeasureText(GetText(), GetFont()) + 1);
    canvas.FillRect({x, pos.top + pos.Height() / 4, x + 1, pos.bottom - pos.Height() / 4}, GetTextColor());
  }
}

AttributeResult Edit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") return ImageAttribute(normal_, value);
  if (name == "hotimage") return ImageAttribute(hot_image_, value);
  if (name == "focusedimage") return ImageAttribute(focused_image_, value);
  if (name == "disabledimage") return ImageAttribute(disabled_, value);
  if (name == "readonly") {
    auto v = ParseBool(value);
    if (!v) return AttributeResult::BadValue;
    read_only_ = *v;
    return AttributeResult::Applied;
  }
  if (name == "maxchar") {
    auto v = ParseInt(value);
    // Negative limits are refused rather than converted to a huge size_t; a limit of 0 blocks all
    // typing through InsertText.
    if (!v || *v < 0) return AttributeResult::BadValue;
    max_chars_ = static_cast<std::size_t>(*v);
    return AttributeResult::Applied;
  }
  return Label::SetAttribute(name, value);
}

}  // namespace ui
