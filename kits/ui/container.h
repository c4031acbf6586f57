#pragma once
// Layouts: a vertical layout stacks its shown children top to bottom, a horizontal one
// left to right. A child with a fixed size along the stacking direction gets it; the
// others share what is left. Across the direction a child fills the layout unless it has
// a fixed size. Padding is the space around a child; hidden children take no space;
// floating children sit at their position relative to the layout's top left corner.

#include <memory>
#include <vector>

#include "kits/ui/control.h"

namespace ui {

class Container : public Control {
 public:
  explicit Container(ControlKind kind) : Control(kind) {}

  void Add(std::unique_ptr<Control> child);
  std::size_t Count() const { return children_.size(); }
  Control* ChildAt(std::size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }

  Padding GetInset() const { return inset_; }
  void SetInset(Padding inset);
  int GetChildPadding() const { return child_padding_; }

  void Paint(Canvas& canvas) const override;
  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  Control* HitTest(Point point) override;
  void Visit(const std::function<void(Control&)>& visit) override;
  void SetPos(const Rect& rect) override;

  void AttachTree(Window* window);

 protected:
  Rect ContentRect(const Rect& rect) const;
  virtual void Arrange(const Rect& content) = 0;
  // Stacks the shown children down (vertical) or across; cross_align 0 start, 1 centre,
  // 2 end for children of a fixed size across.
  void Stack(const Rect& content, bool vertical, int cross_align);
  void PlaceFloats(const Rect& rect);

  std::vector<std::unique_ptr<Control>> children_;
  Padding inset_;
  int child_padding_ = 0;
  HAlign child_align_ = HAlign::Left;
  VAlign child_valign_ = VAlign::Top;
};

class VerticalLayout : public Container {
 public:
  VerticalLayout() : Container(ControlKind::VerticalLayout) {}

 protected:
  void Arrange(const Rect& content) override;
};

class HorizontalLayout : public Container {
 public:
  HorizontalLayout() : Container(ControlKind::HorizontalLayout) {}

 protected:
  void Arrange(const Rect& content) override;
};

}  // namespace ui
