#include "kits/ui/container.h"

#include <algorithm>

#include "kits/ui/attribute_values.h"
#include "kits/ui/canvas.h"

namespace ui {
namespace {

int Clamp(int value, int min_value, int max_value) {
  if (max_value > 0) value = std::min(value, max_value);
  return std::max(value, min_value);
}

// Size along one axis: the fixed size, else what stretching gives.
int Extent(int fixed, int stretch, int min_value, int max_value) {
  return Clamp(fixed > 0 ? fixed : stretch, min_value, max_value);
}

}  // namespace

void Container::Add(std::unique_ptr<Control> child) {
  child->AttachTo(GetWindow(), this);
  if (auto* container = dynamic_cast<Container*>(child.get())) container->AttachTree(GetWindow());
  children_.push_back(std::move(child));
  NeedArrange();
}

void Container::SetInset(Padding inset) {
  inset_ = inset;
  NeedArrange();
}

void Container::AttachTree(Window* window) {
  for (auto& child : children_) {
    child->AttachTo(window, this);
    if (auto* container = dynamic_cast<Container*>(child.get())) container->AttachTree(window);
  }
}

Rect Container::ContentRect(const Rect& rect) const {
  return {rect.left + inset_.left, rect.top + inset_.top, rect.right - inset_.right, rect.bottom - inset_.bottom};
}

void Container::SetPos(const Rect& rect) {
  Control::SetPos(rect);
  Arrange(ContentRect(rect));
  PlaceFloats(rect);
}

void Container::PlaceFloats(const Rect& rect) {
  for (auto& child : children_) {
    if (!child->IsFloat() || !child->IsVisible()) continue;
    const Rect p = child->GetFloatPos();
    child->SetPos({rect.left + p.left, rect.top + p.top, rect.left + p.right, rect.top + p.bottom});
  }
}

void VerticalLayout::Arrange(const Rect& content) {
  int fixed_total = 0;
  int stretchers = 0;
  int shown = 0;
  for (const auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    ++shown;
    const Padding pad = child->GetPadding();
    fixed_total += pad.top + pad.bottom;
    if (child->GetFixedHeight() > 0) fixed_total += child->GetFixedHeight();
    else ++stretchers;
  }
  if (shown > 1) fixed_total += child_padding_ * (shown - 1);
  const int spare = std::max(0, content.Height() - fixed_total);
  int stretch_left = spare;
  int y = content.top;
  for (auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    const Padding pad = child->GetPadding();
    int stretch = 0;
    if (child->GetFixedHeight() == 0 && stretchers > 0) {
      stretch = stretchers == 1 ? stretch_left : spare / std::max(1, stretchers);
      stretch_left -= stretch;
      --stretchers;
    }
    const int h = Extent(child->GetFixedHeight(), stretch, child->GetMinSize().cy, child->GetMaxSize().cy);
    const int room = content.Width() - pad.left - pad.right;
    const int w = Extent(child->GetFixedWidth(), room, child->GetMinSize().cx, child->GetMaxSize().cx);
    int x = content.left + pad.left;
    if (child->GetFixedWidth() > 0) {
      if (child_align_ == HAlign::Center) x = content.left + pad.left + (room - w) / 2;
      else if (child_align_ == HAlign::Right) x = content.right - pad.right - w;
    }
    y += pad.top;
    child->SetPos({x, y, x + w, y + h});
    y += h + pad.bottom + child_padding_;
  }
}

void HorizontalLayout::Arrange(const Rect& content) {
  int fixed_total = 0;
  int stretchers = 0;
  int shown = 0;
  for (const auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    ++shown;
    const Padding pad = child->GetPadding();
    fixed_total += pad.left + pad.right;
    if (child->GetFixedWidth() > 0) fixed_total += child->GetFixedWidth();
    else ++stretchers;
  }
  if (shown > 1) fixed_total += child_padding_ * (shown - 1);
  const int spare = std::max(0, content.Width() - fixed_total);
  int stretch_left = spare;
  int x = content.left;
  for (auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    const Padding pad = child->GetPadding();
    int stretch = 0;
    if (child->GetFixedWidth() == 0 && stretchers > 0) {
      stretch = stretchers == 1 ? stretch_left : spare / std::max(1, stretchers);
      stretch_left -= stretch;
      --stretchers;
    }
    const int w = Extent(child->GetFixedWidth(), stretch, child->GetMinSize().cx, child->GetMaxSize().cx);
    const int room = content.Height() - pad.top - pad.bottom;
    const int h = Extent(child->GetFixedHeight(), room, child->GetMinSize().cy, child->GetMaxSize().cy);
    int y = content.top + pad.top;
    if (child->GetFixedHeight() > 0) {
      if (child_valign_ == VAlign::Center) y = content.top + pad.top + (room - h) / 2;
      else if (child_valign_ == VAlign::Bottom) y = content.bottom - pad.bottom - h;
    }
    x += pad.left;
    child->SetPos({x, y, x + w, y + h});
    x += w + pad.right + child_padding_;
  }
}

void Container::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  const Rect own = GetPos();
  for (const auto& child : children_) {
    if (!child->IsVisible()) continue;
    const Rect area = child->GetPos().Intersect(own);
    if (area.Empty()) continue;
    canvas.PushClip(area);
    child->Paint(canvas);
    canvas.PopClip();
  }
}

Control* Container::HitTest(Point point) {
  if (!IsVisible() || !GetPos().Contains(point)) return nullptr;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (Control* hit = (*it)->HitTest(point)) return hit;
  }
  return IsClickable() ? this : nullptr;
}

void Container::Visit(const std::function<void(Control&)>& visit) {
  visit(*this);
  for (auto& child : children_) child->Visit(visit);
}

AttributeResult Container::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    auto edges = ParseEdges(value);
    if (!edges) return AttributeResult::BadValue;
    inset_ = *edges;
    return AttributeResult::Applied;
  }
  if (name == "childpadding") {
    auto v = ParseInt(value);
    if (!v) return AttributeResult::BadValue;
    child_padding_ = *v;
    return AttributeResult::Applied;
  }
  if (name == "childalign") {
    if (value == "left") child_align_ = HAlign::Left;
    else if (value == "center") child_align_ = HAlign::Center;
    else if (value == "right") child_align_ = HAlign::Right;
    else return AttributeResult::BadValue;
    return AttributeResult::Applied;
  }
  if (name == "childvalign") {
    if (value == "top") child_valign_ = VAlign::Top;
    else if (value == "center" || value == "vcenter") child_valign_ = VAlign::Center;
    else if (value == "bottom") child_valign_ = VAlign::Bottom;
    else return AttributeResult::BadValue;
    return AttributeResult::Applied;
  }
  return Control::SetAttribute(name, value);
}

}  // namespace ui
