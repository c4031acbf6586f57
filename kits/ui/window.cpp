/*
 * Implements Window and its Impl: the backend feeds native input into Impl, which tracks the hot,
 * pushed and focused controls and turns a press and release on the same active control into
 * Window::Click. Painting is lazy: calls that change the window only set `dirty` or `arrange`, and
 * PaintIfNeeded lays out, paints and presents later. A close request becomes a posted task, then
 * OnClose, then Destroy. Destroy closes owned windows first and sets the shared LoopState to
 * closed, which ends the loop in ShowModal. Timers live in Impl and are fired by FireDueTimers.
 */
#include "kits/ui/window.h"

#include <SDL.h>

#include <algorithm>

#include "kits/ui/app.h"
#include "kits/ui/automation_server.h"
#include "kits/ui/controls.h"
#include "kits/ui/kit_log.h"
#include "kits/ui/png.h"
#include "kits/ui/window_impl.h"

namespace ui {

// A value outside the listed enumerators falls through the switch and gets "refused".
const char* ClickErrorText(ClickError error) {
  switch (error) {
    case ClickError::None: return "clicked";
    case ClickError::WindowClosed: return "the window is closed";
    case ClickError::WindowHidden: return "the window is hidden";
    case ClickError::WindowDisabled: return "the window is disabled while its message box is open";
    case ClickError::NoSuchControl: return "no control of that name";
    case ClickError::ControlHidden: return "the control is hidden";
    case ClickError::ControlDisabled: return "the control is disabled";
    case ClickError::NotClickable: return "the control does not take clicks";
  }
  return "refused";
}

// Window::Impl

Control* Window::Impl::ActiveHit(Point point) const {
  // A hit on an inactive control counts as no hit, so hover and press skip disabled controls.
  if (!layout.root) return nullptr;
  Control* hit = layout.root->HitTest(point);
  return hit && hit->IsActive() ? hit : nullptr;
}

void Window::Impl::SetHot(Control* control) {
  if (hot == control) return;
  if (hot) hot->SetHot(false);
  hot = control;
  if (hot) hot->SetHot(true);
  if (native) {
    // The hand cursor shows over any hot control except an Edit, and over an Edit only when it
    // asks for it.
    const bool hand = hot && (hot->ShowsHandCursor() || hot->Kind() != ControlKind::Edit);
    native->SetHandCursor(hand);
  }
}

void Window::Impl::OnMouseMove(Point point) {
  // `disabled` counts modal boxes open over this window; while it is above zero, mouse, key and
  // text input are dropped.
  if (!IsOpen() || disabled > 0) return;
  SetHot(ActiveHit(point));
}

void Window::Impl::OnMouseLeave() { SetHot(nullptr); }

void Window::Impl::OnMouseDown(Point point) {
  if (!IsOpen() || disabled > 0) return;
  Control* hit = ActiveHit(point);
  // Pressing anywhere other than the focused control, including empty space, removes focus;
  // pressing the focused control keeps it.
  if (focus && focus != hit) self.SetFocus(nullptr);
  if (!hit) return;
  // The pressed control is remembered so that OnMouseUp can click only the control the press
  // started on.
  pushed = hit;
  hit->SetPushed(true);
}

void Window::Impl::OnMouseUp(Point point) {
  // Release is handled even while disabled, so a control pressed before a modal box opened is not
  // left drawn as pushed.
  if (!IsOpen() || !pushed) return;
  Control* was = pushed;
  pushed = nullptr;
  was->SetPushed(false);
  if (disabled > 0) return;
  // A click happens only when the release lands on the same active control; dragging off before
  // release cancels it.
  if (ActiveHit(point) == was) self.Click(was);
}

void Window::Impl::OnKey(Key key) {
  if (!IsOpen() || disabled > 0) return;
  // This is null when nothing is focused or the focus is not an Edit.
  auto* edit = dynamic_cast<Edit*>(focus);
  switch (key) {
    case Key::Return:
      if (edit) edit->Return();
      else if (!layout.window.default_button.empty()) self.Click(layout.window.default_button);
      break;
    case Key::Escape:
      // Without a cancel button Escape is the window manager's close, which the window
      // may refuse in OnClose.
      if (!layout.window.cancel_button.empty()) self.Click(layout.window.cancel_button);
      else self.Close(0);
      break;
    case Key::Backspace:
      if (edit) edit->Backspace();
      break;
  }
}

void Window::Impl::OnTextInput(std::string_view utf8) {
  if (!IsOpen() || disabled > 0) return;
  if (auto* edit = dynamic_cast<Edit*>(focus)) edit->InsertText(utf8);
}

void Window::Impl::OnCloseRequest() {
  // This goes through Close, so the request is queued and OnClose decides later.
  if (!IsOpen() || disabled > 0) return;
  self.Close(0);
}

void Window::Impl::OnExposed() { dirty = true; }

bool Window::Impl::IsDragArea(Point point) {
  const Rect& caption = layout.window.caption;
  // A caption bottom of zero or less means the window has no drag strip.
  if (caption.bottom <= 0) return false;
  // caption.right is an inset from the right edge: at width 600 with caption {0, 0, 120, 32}, the
  // strip spans x 0–480 and y 0–32.
  const Rect strip{caption.left, caption.top, size.cx - caption.right, caption.bottom};
  if (!strip.Contains(point)) return false;
  // Only empty parts of the strip drag the window; any control under the point, active or not,
  // blocks the drag.
  return !layout.root || layout.root->HitTest(point) == nullptr;
}

void Window::Impl::Arrange() {
  // `arrange` starts true, so the first paint lays out the tree; after that, only NeedArrange
  // triggers a layout.
  if (!arrange) return;
  arrange = false;
  if (layout.root) layout.root->SetPos({0, 0, size.cx, size.cy});
}

void Window::Impl::PaintIfNeeded() {
  if (!IsOpen() || !dirty || !visible || !native) return;
  Arrange();
  App& app = App::Get();
  // The previous frame is passed in to be painted over and reused.
  frame = PaintWindow(layout.root.get(), layout.window, size, native->Scale(), app.Fonts(), app.Images(),
                      std::move(frame));
  dirty = false;
  // `dirty` is cleared even when painting gives no frame, so nothing is retried until the next
  // Invalidate or expose.
  if (!frame) return;
  native->Present(frame.get());
  app.NotifyPresented(self);
}

void Window::Impl::HandleCloseRequest(int result) {
  if (!IsOpen()) return;
  bool handled = false;
  self.OnClose(result, handled);
  // OnClose may set `handled` to keep the window open, or may close the window itself; either way
  // nothing more is done here.
  if (handled || !IsOpen()) return;
  Destroy(result, true);
}

void Window::Impl::Destroy(int result, bool final_message) {
  // `closing` stops a nested Destroy of this same window while its owned windows are torn down.
  if (!IsOpen() || closing) return;
  closing = true;
  // Owned windows go first, each with its own answer: a box left on screen would still
  // ask about a window that is gone, and its modal loop would keep the process.
  for (Window* window : App::Get().Windows()) {
    Impl& owned = window->GetImpl();
    if (window != &self && owned.parent == &self && owned.IsOpen()) {
      owned.Destroy(window->ResultWhenOwnerCloses(), final_message);
    }
  }
  closing = false;
  // ShowModal's loop waits on this flag. The LoopState is shared, so the loop can read it after
  // the window object is gone.
  state->open = false;
  state->result = result;
  visible = false;
  // Dropping the timers means FireDueTimers has nothing left to send.
  timers.clear();
  // The visual hot and pushed states are reset before the pointers are cleared.
  if (hot) hot->SetHot(false);
  if (pushed) pushed->SetPushed(false);
  hot = pushed = focus = nullptr;
  App& app = App::Get();
  app.Automation().Remove(id);
  if (modal_parent) {
    auto& parent_impl = modal_parent->GetImpl();
    // This undoes ShowModal's increment on the owner. It never takes the count below zero.
    if (parent_impl.disabled > 0) --parent_impl.disabled;
    // An owner on its way out is not raised: nothing is sent to a window about to go.
    if (parent_impl.native && parent_impl.IsOpen() && parent_impl.visible && !parent_impl.closing) {
      parent_impl.native->Raise();
    }
    modal_parent = nullptr;
  }
  native.reset();
  frame.reset();
  // The native window and frame are released before the id is unregistered from the App.
  app.Unregister(id);
  // The destructor passes false, so windows closed from there, and their owned windows, get no
  // OnFinalMessage.
  if (final_message) self.OnFinalMessage();
}

void Window::Impl::DispatchMessage(Message& message) {
  if (!IsOpen()) return;
  bool handled = false;
  // The handler's return value and `handled` are not used.
  self.HandleCustomMessage(message, handled);
}

void Window::Impl::FireDueTimers(std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<Control*, std::uint32_t>> due;
  for (auto& timer : timers) {
    if (timer.next > now) continue;
    // Missed periods are not replayed. With a 100 ms period, next at 1000 and now at 1350, next
    // becomes 1100, which is still due, so it is reset to 1450 and only one notification fires.
    timer.next += timer.period;
    if (timer.next <= now) timer.next = now + timer.period;
    // Due timers are collected first, so handlers can set or kill timers without disturbing this
    // loop.
    due.emplace_back(timer.control, timer.id);
  }
  for (const auto& [control, timer_id] : due) {
    // A handler may have closed the window; the remaining notifications are then dropped.
    if (!IsOpen()) return;
    // A handler may have killed it meanwhile.
    const bool alive = std::any_of(timers.begin(), timers.end(),
                                   [&](const Timer& t) { return t.control == control && t.id == timer_id; });
    if (alive) self.SendNotify(control, kNotifyTimer, timer_id);
  }
}

std::optional<std::chrono::steady_clock::time_point> Window::Impl::NextTimer() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& timer : timers) {
    // The earliest `next` over all timers; nullopt when there are none.
    if (!next || timer.next < *next) next = timer.next;
  }
  return next;
}

// Window

Window::Window() : impl_(std::make_unique<Impl>(*this)) {}

// OnFinalMessage is not called here; Destroy runs with the result already stored.
Window::~Window() { impl_->Destroy(impl_->state->result, false); }

bool Window::Create(Window* parent, std::string_view title, bool visible) {
  // A second Create on the same object is refused.
  if (impl_->created) return false;
  App& app = App::Get();
  Backend& backend = app.GetBackend();
  const std::string skin_file = GetSkinFile();
  const std::string text = GetLayoutText();
  // Empty layout text means the layout is loaded from the skin file; otherwise the given text is
  // parsed, with the skin file name passed along. If either fails, the window gets default
  // attributes and an empty vertical root.
  if (auto layout = text.empty() ? LoadLayout(skin_file) : ParseLayout(skin_file, text)) {
    impl_->layout = std::move(*layout);
  } else {
    impl_->layout = Layout{};
    impl_->layout.root = std::make_unique<VerticalLayout>();
  }
  impl_->layout.root->AttachTo(this, nullptr);
  impl_->layout.root->AttachTree(this);
  impl_->size = impl_->layout.window.size;
  impl_->title = std::string(title);
  impl_->parent = parent;
  // The last argument tells the backend whether the window has an owner.
  impl_->native = backend.CreateNativeWindow(*impl_, impl_->size, impl_->title, parent != nullptr);
  if (!impl_->native) {
    UI_LOG("window {} cannot be made", GetWindowClassName());
    return false;
  }
  // `created` is set only after the native window exists, so a Create that failed here can be
  // tried again.
  impl_->created = true;
  impl_->state->open = true;
  impl_->id = app.Register(this);
  if (!impl_->layout.window.icon.empty()) {
    if (SDL_Surface* icon = app.Images().Get(impl_->layout.window.icon)) impl_->native->SetIcon(icon);
  }
  InitWindow();
  // InitWindow may already have closed the window. Create still returns true, but the window is
  // neither added to automation nor shown.
  if (!impl_->IsOpen()) return true;
  app.Automation().Add(impl_->id, GetWindowClassName());
  if (visible) ShowWindow(true);
  return true;
}

bool Window::IsOpen() const { return impl_->IsOpen(); }
WindowId Window::GetId() const { return impl_->id; }
Window* Window::GetParent() const { return impl_->parent; }

void Window::ShowWindow(bool show) {
  if (!IsOpen()) return;
  impl_->visible = show;
  impl_->native->Show(show);
  if (!show) {
    // A hidden window keeps no hot control.
    impl_->SetHot(nullptr);
  }
  impl_->dirty = true;
}

bool Window::IsVisible() const { return IsOpen() && impl_->visible; }

void Window::CenterWindow() {
  if (!IsOpen()) return;
  Point origin{0, 0};
  Size area = App::Get().GetBackend().ScreenSize();
  // A closed parent falls back to centring on the screen.
  if (impl_->parent && impl_->parent->IsOpen()) {
    origin = impl_->parent->impl_->native->GetPosition();
    area = impl_->parent->impl_->size;
  }
  // On a 1920×1080 screen, a 600×400 window goes to (660, 340). A window larger than its area gets
  // a negative offset.
  impl_->native->Move({origin.x + (area.cx - impl_->size.cx) / 2, origin.y + (area.cy - impl_->size.cy) / 2});
}

int Window::ShowModal() {
  if (!IsOpen()) return -1;
  Window* parent = impl_->parent;
  // The `modal_parent` check keeps a repeated ShowModal from raising the owner's `disabled` count
  // twice.
  if (parent && parent->IsOpen() && !impl_->modal_parent) {
    ++parent->impl_->disabled;
    parent->impl_->SetHot(nullptr);
    impl_->modal_parent = parent;
    impl_->native->SetModalFor(parent->impl_->native.get());
  }
  ShowWindow(true);
  BringToFront();
  // The state is held by value here, so the loop condition and the returned result stay valid if
  // the window is deleted during the loop.
  std::shared_ptr<Impl::LoopState> state = impl_->state;
  App::Get().RunUntil([state] { return !state->open; });
  return state->result;
}

void Window::Close(int result) {
  if (!IsOpen()) return;
  // Only a task for this id is queued; OnClose and Destroy run later from the message loop, not
  // inside this call.
  App::Get().PostTask(impl_->id, [result](Window& window) { window.impl_->HandleCloseRequest(result); });
}

void Window::Minimize() {
  if (IsOpen()) impl_->native->Minimize();
}

bool Window::IsMinimized() const { return IsOpen() && impl_->native->IsMinimized(); }

void Window::ShowNormal() {
  if (!IsOpen()) return;
  impl_->native->Restore();
  ShowWindow(true);
  impl_->native->Raise();
}

void Window::BringToFront() {
  if (!IsOpen()) return;
  if (impl_->native->IsMinimized()) impl_->native->Restore();
  impl_->native->Raise();
}

void Window::ResizeClient(int width, int height) {
  if (!IsOpen()) return;
  const WindowAttributes& a = impl_->layout.window;
  // A maximum of 0 means no limit. The minimum is applied after the maximum, so it wins when min >
  // max, and 1 is the floor. With max 800 and min 300, a width of 1000 gives 800 and a width of 0
  // gives 300.
  if (a.max_size.cx > 0) width = std::min(width, a.max_size.cx);
  if (a.max_size.cy > 0) height = std::min(height, a.max_size.cy);
  width = std::max({width, a.min_size.cx, 1});
  height = std::max({height, a.min_size.cy, 1});
  impl_->size = {width, height};
  impl_->native->SetSize(impl_->size);
  NeedArrange();
}

Size Window::GetClientSize() const { return impl_->size; }

void Window::SetTitle(std::string_view title) {
  // The title is kept even while the window is closed; it reaches the native window only while
  // open.
  impl_->title = std::string(title);
  if (IsOpen()) impl_->native->SetTitle(impl_->title);
}

const std::string& Window::GetTitle() const { return impl_->title; }
const WindowAttributes& Window::GetAttributes() const { return impl_->layout.window; }
int Window::GetResult() const { return impl_->state->result; }
Container* Window::GetRoot() const { return impl_->layout.root.get(); }

Control* Window::FindControl(std::string_view name) const {
  // An empty name never matches, not even a control that has no name.
  if (!impl_->layout.root || name.empty()) return nullptr;
  Control* found = nullptr;
  impl_->layout.root->Visit([&](Control& control) {
    // The first match in Visit order wins; later controls with the same name are unreachable here.
    if (!found && control.GetName() == name) found = &control;
  });
  return found;
}

bool Window::SetTimer(Control* control, std::uint32_t id, std::uint32_t period_ms) {
  // A zero period is refused, so a timer can never fire continuously.
  if (!IsOpen() || !control || period_ms == 0) return false;
  // Killing any existing timer first keeps at most one entry per control and id, and restarts the
  // timer with the new period.
  KillTimer(control, id);
  const auto period = std::chrono::milliseconds(period_ms);
  // The first firing comes one full period after this call.
  impl_->timers.push_back({control, id, period, std::chrono::steady_clock::now() + period});
  return true;
}

bool Window::KillTimer(Control* control, std::uint32_t id) {
  auto& timers = impl_->timers;
  const auto before = timers.size();
  // This works on a closed window too; it returns true only when an entry was removed.
  std::erase_if(timers, [&](const Impl::Timer& t) { return t.control == control && t.id == id; });
  return timers.size() != before;
}

bool Window::PostMessage(Message message) { return App::Get().Post(impl_->id, std::move(message)); }

bool Window::PostMessage(std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) {
  return PostMessage(Message(id, wparam, lparam));
}

ClickError Window::Click(std::string_view control_name) {
  if (!IsOpen()) return ClickError::WindowClosed;
  Control* control = FindControl(control_name);
  if (!control) return ClickError::NoSuchControl;
  return Click(control);
}

// The checks run in this order, so a window-level reason is reported before any control-level one.
ClickError Window::CheckClick(Control* control) const {
  if (!IsOpen()) return ClickError::WindowClosed;
  if (!impl_->visible) return ClickError::WindowHidden;
  if (impl_->disabled > 0) return ClickError::WindowDisabled;
  if (!control) return ClickError::NoSuchControl;
  if (!control->IsShown()) return ClickError::ControlHidden;
  if (!control->IsActive()) return ClickError::ControlDisabled;
  if (!control->IsClickable()) return ClickError::NotClickable;
  return ClickError::None;
}

ClickError Window::Click(Control* control) {
  const ClickError error = CheckClick(control);
  // Activate is called directly, bypassing the hit test and the pushed state.
  if (error == ClickError::None) control->Activate();
  return error;
}

std::vector<std::uint8_t> Window::ScreenshotPng(std::string* error) {
  if (!IsOpen()) {
    if (error) *error = "the window is closed";
    return {};
  }
  impl_->Arrange();
  // The frame on screen when it is current and unscaled; else a fresh one at scale 1.
  const bool current = impl_->visible && !impl_->dirty && impl_->frame && impl_->frame->w == impl_->size.cx &&
                       impl_->frame->h == impl_->size.cy;
  if (current) return EncodePng(impl_->frame.get(), error);
  App& app = App::Get();
  // The fresh frame is not stored in Impl, so what is on screen is unchanged.
  SurfacePtr frame = PaintWindow(impl_->layout.root.get(), impl_->layout.window, impl_->size, 1.0f, app.Fonts(),
                                 app.Images());
  return EncodePng(frame.get(), error);
}

void Window::SendNotify(Control* sender, std::string_view type, std::uintptr_t wparam, std::intptr_t lparam) {
  // A closed window sends no notifications.
  if (!IsOpen()) return;
  NotifyMsg msg{std::string(type), sender, wparam, lparam};
  Notify(msg);
}

void Window::SetFocus(Control* control) {
  // Focus can rest on any control, but only an Edit gets the focused state, and text input is
  // switched on only for an Edit.
  if (impl_->focus == control) return;
  if (auto* old = dynamic_cast<Edit*>(impl_->focus)) old->SetFocused(false);
  impl_->focus = control;
  auto* edit = dynamic_cast<Edit*>(control);
  if (edit) edit->SetFocused(true);
  if (impl_->native) impl_->native->SetTextInput(edit != nullptr);
}

// This only marks the window for repaint; PaintIfNeeded does the painting on a later pass.
void Window::Invalidate() { impl_->dirty = true; }

void Window::NeedArrange() {
  impl_->arrange = true;
  impl_->dirty = true;
}

}  // namespace ui
