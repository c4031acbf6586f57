#pragma once
// The controls with behaviour of their own: label, button (an image and text colour per
// state: normal, hot, pushed, disabled), option (a button that stays selected, alone or
// in a group), progress (foreground and background images over a range) and edit.

#include <string>
#include <string_view>

#include "kits/ui/control.h"

namespace ui {

class Label : public Control {
 public:
  Label() : Control(ControlKind::Label) {}

 protected:
  explicit Label(ControlKind kind) : Control(kind) {}
};

class Button : public Label {
 public:
  Button() : Label(ControlKind::Button) {}

  // Plain file names or image descriptions; false when malformed.
  bool SetNormalImage(std::string_view image);
  bool SetHotImage(std::string_view image);
  bool SetPushedImage(std::string_view image);
  bool SetDisabledImage(std::string_view image);
  const ImageRef& GetNormalImage() const { return normal_; }
  const ImageRef& GetHotImage() const { return hot_image_; }
  const ImageRef& GetPushedImage() const { return pushed_image_; }
  const ImageRef& GetDisabledImage() const { return disabled_; }
  void SetHotTextColor(Color color);
  void SetPushedTextColor(Color color);
  // Background colour while the mouse is over the button.
  void SetHotBkColor(Color color);
  // Background colour while the button is disabled (none: the normal one).
  Color GetDisabledBkColor() const { return disabled_bk_color_; }

  bool IsClickable() const override { return true; }
  // Sends "click".
  void Activate() override;
  void Paint(Canvas& canvas) const override;
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  explicit Button(ControlKind kind) : Label(kind) {}
  const ImageRef& StateImage() const;
  Color StateTextColor() const;

 private:
  bool SetImage(ImageRef& slot, std::string_view image);

  ImageRef normal_;
  ImageRef hot_image_;
  ImageRef pushed_image_;
  ImageRef disabled_;
  Color hot_text_color_;
  Color pushed_text_color_;
  Color hot_bk_color_;
  Color disabled_bk_color_;
};

class Option : public Button {
 public:
  Option() : Button(ControlKind::Option) {}

  bool IsSelected() const { return selected_; }
  // Selecting one option of a group clears the others; "selectchanged" is sent for each
  // option whose state changed when `notify` is true.
  void Selected(bool selected, bool notify = true);
  const std::string& GetGroup() const { return group_; }
  bool SetSelectedImage(std::string_view image);
  bool SetSelectedHotImage(std::string_view image);

  // Sends "click" while the option still has its old state, then toggles it (an option
  // of a group only turns on) and sends "selectchanged".
  void Activate() override;
  void Paint(Canvas& canvas) const override;
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 private:
  bool selected_ = false;
  std::string group_;
  ImageRef selected_image_;
  ImageRef selected_hot_image_;
  Color selected_text_color_;
};

class Progress : public Label {
 public:
  Progress() : Label(ControlKind::Progress) {}

  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  int GetValue() const { return value_; }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  // Kept inside [min, max].
  void SetValue(int value);
  bool SetForeImage(std::string_view image);
  const ImageRef& GetForeImage() const { return fore_; }

  void Paint(Canvas& canvas) const override;
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool horizontal_ = true;
  ImageRef fore_;
};

class Edit : public Label {
 public:
  Edit() : Label(ControlKind::Edit) {}

  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);
  bool IsFocused() const { return focused_; }

  bool IsClickable() const override { return true; }
  // Takes the keyboard focus.
  void Activate() override;
  void Paint(Canvas& canvas) const override;
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

  // Keyboard input while focused; "textchanged" and "return" notifications.
  void InsertText(std::string_view utf8);
  void Backspace();
  void Return();
  void SetFocused(bool focused);

 private:
  bool read_only_ = false;
  bool focused_ = false;
  std::size_t max_chars_ = 255;
  ImageRef normal_;
  ImageRef hot_image_;
  ImageRef focused_image_;
  ImageRef disabled_;
};

}  // namespace ui
