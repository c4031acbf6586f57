// The renderer with a display: one borderless SDL window per kit window, shown through
// its window surface (software frames; no GL context is made), input waited for with
// SDL_WaitEventTimeout so an idle window costs nothing.

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kits/ui/backend.h"

namespace ui {
namespace {

class SdlBackend;

// Wraps one SDL window. SdlBackend maps the SDL window id to this object so that events reach
// sink_, and the destructor removes that entry before the window is destroyed.
class SdlWindow : public NativeWindow {
 public:
  SdlWindow(SdlBackend& backend, SDL_Window* window, InputSink& sink) : backend_(backend), window_(window), sink_(sink) {}
  ~SdlWindow() override;

  InputSink& Sink() { return sink_; }
  SDL_Window* Handle() { return window_; }

  void Show(bool show) override {
    if (show) SDL_ShowWindow(window_);
    else SDL_HideWindow(window_);
  }
  void SetTitle(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }
  // Each dimension is clamped to at least 1, so a zero or negative size still gives a one-pixel
  // window.
  void SetSize(Size size) override { SDL_SetWindowSize(window_, std::max(1, size.cx), std::max(1, size.cy)); }
  void Move(Point top_left) override { SDL_SetWindowPosition(window_, top_left.x, top_left.y); }
  Point GetPosition() const override {
    Point p;
    SDL_GetWindowPosition(window_, &p.x, &p.y);
    return p;
  }
  void Minimize() override { SDL_MinimizeWindow(window_); }
  void Restore() override { SDL_RestoreWindow(window_); }
  bool IsMinimized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
  void Raise() override { SDL_RaiseWindow(window_); }
  // Only a parent that is itself an SdlWindow is honoured; any other NativeWindow, or nullptr,
  // leaves the window as it is.
  void SetModalFor(NativeWindow* parent) override {
    if (auto* p = dynamic_cast<SdlWindow*>(parent)) SDL_SetWindowModalFor(window_, p->window_);
  }
  void SetIcon(SDL_Surface* icon) override {
    if (icon) SDL_SetWindowIcon(window_, icon);
  }
  void SetHandCursor(bool hand) override;
  void SetTextInput(bool on) override {
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
  }
  // Divides the pixel width by the window width: a window 800 units wide backed by 1600 pixels
  // gives 2.0. Only widths are compared, and 1 is returned when either width is unknown.
  float Scale() const override {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    if (w <= 0 || pw <= 0) return 1.0f;
    return static_cast<float>(pw) / static_cast<float>(w);
  }
  // Copies the frame with blending off, so its alpha replaces what the target held instead of
  // mixing with it. A frame whose size differs from the window surface is stretched to fill it.
  // Nothing happens when either surface is missing.
  void Present(SDL_Surface* frame) override {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target || !frame) return;
    SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
    if (frame->w == target->w && frame->h == target->h) {
      SDL_BlitSurface(frame, nullptr, target, nullptr);
    } else {
      SDL_BlitScaled(frame, nullptr, target, nullptr);
    }
    SDL_UpdateWindowSurface(window_);
  }

 private:
  SdlBackend& backend_;
  SDL_Window* window_;
  InputSink& sink_;
};

// SDL asks this for points inside the borderless window; where the sink reports a drag area, the
// system moves the window. data is the SdlWindow registered in CreateNativeWindow.
SDL_HitTestResult HitTest(SDL_Window*, const SDL_Point* area, void* data) {
  auto* window = static_cast<SdlWindow*>(data);
  return window->Sink().IsDragArea({area->x, area->y}) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

class SdlBackend : public Backend {
 public:
  bool Init(std::string* error) {
    // Only a real display will do: with none, SDL would pick its offscreen driver
    // without a word. X11 first (Wayland desktops mostly carry Xwayland). No signal
    // handlers, no screensaver inhibition (it would bring in D-Bus).
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A click that brings a window into focus is also delivered to it as a click.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      if (error) *error = SDL_GetError();
      return false;
    }
    // Set before the driver check, so the destructor still quits the subsystem when Init fails
    // after this point.
    initialised_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    // If SDL settled on any other driver despite the hint, Init fails rather than run without a
    // display.
    if (!driver || (std::string_view(driver) != "x11" && std::string_view(driver) != "wayland")) {
      if (error) *error = std::string("unexpected video driver ") + (driver ? driver : "(none)");
      return false;
    }
    // X11 shows window surfaces itself (shared memory), so no GL context is made for
    // them. Wayland has no such path: there SDL keeps its GPU-backed surfaces.
    if (std::string_view(driver) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A private event type that Wake pushes to end a wait in WaitEvents; -1 means SDL has no user
    // event numbers left.
    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<Uint32>(-1)) {
      if (error) *error = "no user event left";
      return false;
    }
    // Text input stays off until a window turns it on through SetTextInput.
    SDL_StopTextInput();
    hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    return true;
  }

  // Cursors are freed before the video subsystem is shut down.
  ~SdlBackend() override {
    if (hand_) SDL_FreeCursor(hand_);
    if (arrow_) SDL_FreeCursor(arrow_);
    if (initialised_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      SDL_Quit();
    }
  }

  std::string_view Name() const override { return "sdl"; }

  std::unique_ptr<NativeWindow> CreateNativeWindow(InputSink& sink, Size size, const std::string& title,
                                                   bool owned) override {
    // Windows start hidden until Show is called; being borderless, they rely on the hit test for
    // dragging.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI;
    if (owned) flags |= SDL_WINDOW_SKIP_TASKBAR;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          std::max(1, size.cx), std::max(1, size.cy), flags);
    if (!window) return nullptr;
    auto native = std::make_unique<SdlWindow>(*this, window, sink);
    // The hit test and windows_ both hold the SdlWindow pointer without owning it; the caller owns
    // the window through the returned pointer.
    SDL_SetWindowHitTest(window, HitTest, native.get());
    windows_[SDL_GetWindowID(window)] = native.get();
    return native;
  }

  void Forget(SDL_Window* window) { windows_.erase(SDL_GetWindowID(window)); }

  // SDL_SetCursor is called only when the cursor changes; a cursor that could not be created
  // leaves the current one in place.
  void SetCursor(bool hand) {
    SDL_Cursor* cursor = hand ? hand_ : arrow_;
    if (cursor && SDL_GetCursor() != cursor) SDL_SetCursor(cursor);
  }

  Size ScreenSize() override {
    SDL_Rect r{};
    // Usable bounds of display 0. When that query fails or reports a zero width, 1920x1080 is
    // assumed.
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0) return {1920, 1080};
    return {r.w, r.h};
  }

  // Blocks until one event arrives or the deadline passes, then drains everything already queued,
  // so one wake handles a burst. Rounding up means 0.4 ms left waits 1 ms rather than only
  // polling, while a deadline already passed only polls. The wait is capped at 1<<30 ms so that it
  // fits an int.
  void WaitEvents(Deadline deadline) override {
    SDL_Event event;
    int got = 0;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      got = ms <= 0 ? SDL_PollEvent(&event) : SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    } else {
      got = SDL_WaitEvent(&event);
    }
    if (!got) return;
    Dispatch(event);
    while (SDL_PollEvent(&event)) Dispatch(event);
  }

  // Pushes the registered event so that a blocked WaitEvents returns and its caller runs again.
  void Wake() override {
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
  }

 private:
  SdlWindow* Find(Uint32 id) {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Routes each event to its window's sink by window id; events for ids no longer in windows_ are
  // dropped. Only the left mouse button and the Return, keypad Enter, Escape and Backspace keys
  // are passed on.
  void Dispatch(const SDL_Event& event) {
    switch (event.type) {
      case SDL_WINDOWEVENT:
        if (SdlWindow* w = Find(event.window.windowID)) {
          switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE: w->Sink().OnCloseRequest(); break;
            case SDL_WINDOWEVENT_LEAVE: w->Sink().OnMouseLeave(); break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
            // Exposure, resize, restore and show all reach the sink as OnExposed.
            case SDL_WINDOWEVENT_SHOWN: w->Sink().OnExposed(); break;
            default: break;
          }
        }
        break;
      case SDL_MOUSEMOTION:
        if (SdlWindow* w = Find(event.motion.windowID)) w->Sink().OnMouseMove({event.motion.x, event.motion.y});
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button != SDL_BUTTON_LEFT) break;
        if (SdlWindow* w = Find(event.button.windowID)) w->Sink().OnMouseDown({event.button.x, event.button.y});
        break;
      case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT) break;
        if (SdlWindow* w = Find(event.button.windowID)) w->Sink().OnMouseUp({event.button.x, event.button.y});
        break;
      case SDL_KEYDOWN:
        if (SdlWindow* w = Find(event.key.windowID)) {
          switch (event.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER: w->Sink().OnKey(Key::Return); break;
            case SDLK_ESCAPE: w->Sink().OnKey(Key::Escape); break;
            case SDLK_BACKSPACE: w->Sink().OnKey(Key::Backspace); break;
            default: break;
          }
        }
        break;
      case SDL_TEXTINPUT:
        if (SdlWindow* w = Find(event.text.windowID)) w->Sink().OnTextInput(event.text.text);
        break;
      default: break;  // the wake event and whatever else only end the wait
    }
  }

  bool initialised_ = false;
  Uint32 wake_event_ = 0;
  SDL_Cursor* hand_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  std::unordered_map<Uint32, SdlWindow*> windows_;
};

// The entry is removed while the window still exists, because Forget reads the id from the SDL
// window.
SdlWindow::~SdlWindow() {
  backend_.Forget(window_);
  SDL_DestroyWindow(window_);
}

void SdlWindow::SetHandCursor(bool hand) { backend_.SetCursor(hand); }

}  // namespace

// Returns nullptr with *error set when Init fails; the partly set up backend is destroyed, and
// that still quits the video subsystem when it had been started.
std::unique_ptr<Backend> CreateSdlBackend(std::string* error) {
  auto backend = std::make_unique<SdlBackend>();
  if (!backend->Init(error)) return nullptr;
  return backend;
}

}  // namespace ui
