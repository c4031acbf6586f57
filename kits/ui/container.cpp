/*
 * Lays out stacking containers. SetPos stores the container's rect, Arrange from the vertical or
 * horizontal subclass places the shown children inside the inset through Stack, and PlaceFloats
 * then places the floating ones. Each child's SetPos recurses, so one call at the root arranges
 * the whole tree. Adding a child attaches it and its subtree to this container's window and asks
 * that window for a new arrangement.
 */
#include "kits/ui/container.h"

#include <algorithm>

#include "kits/ui/attribute_values.h"
#include "kits/ui/canvas.h"

namespace ui {
namespace {

// A max of zero or less means no upper bound, and the minimum is applied last, so it wins over the
// max: Clamp(150, 20, 100) gives 100 and Clamp(10, 20, 0) gives 20.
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
  // Re-attaching the subtree makes grandchildren that were added before this child had a window
  // point at the same window.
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
  // Flowing children get the rect minus the inset, but floats are offset from the full rect's top
  // left, so the inset does not move them.
  Arrange(ContentRect(rect));
  PlaceFloats(rect);
}

void Container::PlaceFloats(const Rect& rect) {
  for (auto& child : children_) {
    if (!child->IsFloat() || !child->IsVisible()) continue;
    const Rect p = child->GetFloatPos();
    // Float edges are offsets from the container's top left: a float pos of 10,5,60,25 in a
    // container at 100,200 lands at 110,205,160,225.
    child->SetPos({rect.left + p.left, rect.top + p.top, rect.left + p.right, rect.top + p.bottom});
  }
}

// Both layouts stack along a main axis (down or across) and fit children across it: one
// pass over "main" and "cross" extents, mapped back to x and y at the end.
void Container::Stack(const Rect& content, bool vertical, int cross_align) {
  struct Axis {
    int fixed, min, max, before, after;
  };
  auto main_of = [&](const Control& c) {
    const Padding p = c.GetPadding();
    return vertical ? Axis{c.GetFixedHeight(), c.GetMinSize().cy, c.GetMaxSize().cy, p.top, p.bottom}
                    : Axis{c.GetFixedWidth(), c.GetMinSize().cx, c.GetMaxSize().cx, p.left, p.right};
  };
  auto cross_of = [&](const Control& c) {
    const Padding p = c.GetPadding();
    return vertical ? Axis{c.GetFixedWidth(), c.GetMinSize().cx, c.GetMaxSize().cx, p.left, p.right}
                    : Axis{c.GetFixedHeight(), c.GetMinSize().cy, c.GetMaxSize().cy, p.top, p.bottom};
  };
  const int main_start = vertical ? content.top : content.left;
  const int main_size = vertical ? content.Height() : content.Width();
  const int cross_start = vertical ? content.left : content.top;
  const int cross_size = vertical ? content.Width() : content.Height();

  int fixed_total = 0;
  int stretchers = 0;
  int shown = 0;
  for (const auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    ++shown;
    const Axis m = main_of(*child);
    // The taken length counts each shown child's padding on both sides plus its fixed length; a
    // fixed length of zero marks a stretching child instead.
    fixed_total += m.before + m.after + (m.fixed > 0 ? m.fixed : 0);
    if (m.fixed == 0) ++stretchers;
  }
  // Adds the gaps between shown children. A 300-pixel column with a fixed 100 child, one
  // stretching child and child padding 10 has 110 taken and leaves 190 for the stretcher.
  if (shown > 1) fixed_total += child_padding_ * (shown - 1);
  const int spare = std::max(0, main_size - fixed_total);
  int stretch_left = spare;
  int at = main_start;
  for (auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    const Axis m = main_of(*child);
    const Axis c = cross_of(*child);
    int stretch = 0;
    if (m.fixed == 0 && stretchers > 0) {
      // The last stretching child takes whatever stretch_left still holds, so the whole spare is
      // handed out despite integer division.
      stretch = stretchers == 1 ? stretch_left : spare / std::max(1, stretchers);
      stretch_left -= stretch;
      --stretchers;
    }
    const int length = Extent(m.fixed, stretch, m.min, m.max);
    const int room = cross_size - c.before - c.after;
    // Across the axis a child fills the room between its paddings unless it has a fixed size;
    // either result is then clamped to its min and max.
    const int width = Extent(c.fixed, room, c.min, c.max);
    int cross = cross_start + c.before;
    if (c.fixed > 0) {
      // Only fixed-size children are aligned: with a cross size of 200, paddings of 10 and a width
      // of 80, centring puts the child 10 + 50 from the start.
      if (cross_align == 1) cross = cross_start + c.before + (room - width) / 2;
      else if (cross_align == 2) cross = cross_start + cross_size - c.after - width;
    }
    at += m.before;
    child->SetPos(vertical ? Rect{cross, at, cross + width, at + length} : Rect{at, cross, at + length, cross + width});
    at += length + m.after + child_padding_;
  }
}

void VerticalLayout::Arrange(const Rect& content) {
  Stack(content, true, child_align_ == HAlign::Center ? 1 : child_align_ == HAlign::Right ? 2 : 0);
}

void HorizontalLayout::Arrange(const Rect& content) {
  Stack(content, false, child_valign_ == VAlign::Center ? 1 : child_valign_ == VAlign::Bottom ? 2 : 0);
}

void Container::Paint(Canvas& canvas) const {
  PaintBackground(canvas);
  const Rect own = GetPos();
  for (const auto& child : children_) {
    if (!child->IsVisible()) continue;
    // Each child paints clipped to where it overlaps this container; a child wholly outside is
    // skipped.
    const Rect area = child->GetPos().Intersect(own);
    if (area.Empty()) continue;
    canvas.PushClip(area);
    child->Paint(canvas);
    canvas.PopClip();
  }
}

Control* Container::HitTest(Point point) {
  if (!IsVisible() || !GetPos().Contains(point)) return nullptr;
  // Later children paint over earlier ones, so the search runs from the last child to find the
  // topmost hit first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (Control* hit = (*it)->HitTest(point)) return hit;
  }
  return IsClickable() ? this : nullptr;
}

void Container::Visit(const std::function<void(Control&)>& visit) {
  visit(*this);
  for (auto& child : children_) child->Visit(visit);
}

// Container attributes are handled here; any other name falls through to Control.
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
