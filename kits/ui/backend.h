#pragma once
// The renderer behind the windows: a native window per kit window, and the wait for
// input. Two exist: SDL (a real window on X11 or Wayland) and headless (no window; the
// same tree, loop and pixels). Everything here runs on the UI thread except Wake.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kits/ui/geometry.h"

struct SDL_Surface;

namespace ui {

enum class Key { Return, Escape, Backspace };

// A kit window's side of its native window: input arrives here.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void OnMouseMove(Point point) = 0;
  virtual void OnMouseLeave() = 0;
  virtual void OnMouseDown(Point point) = 0;
  virtual void OnMouseUp(Point point) = 0;
  virtual void OnKey(Key key) = 0;
  virtual void OnTextInput(std::string_view utf8) = 0;
  virtual void OnCloseRequest() = 0;
  virtual void OnExposed() = 0;
  // True where a press starts dragging the window (the caption strip, off any control).
  virtual bool IsDragArea(Point point) = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void Show(bool show) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetSize(Size size) = 0;
  virtual void Move(Point top_left) = 0;
  virtual Point GetPosition() const = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMinimized() const = 0;
  virtual void Raise() = 0;
  virtual void SetModalFor(NativeWindow* parent) = 0;
  virtual void SetIcon(SDL_Surface* icon) = 0;
  virtual void SetHandCursor(bool hand) = 0;
  virtual void SetTextInput(bool on) = 0;
  // Device pixels per layout pixel.
  virtual float Scale() const = 0;
  // Shows a frame painted at Scale().
  virtual void Present(SDL_Surface* frame) = 0;
};

class Backend {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  virtual ~Backend() = default;
  virtual std::string_view Name() const = 0;  // "sdl" or "headless"
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(InputSink& sink, Size size, const std::string& title,
                                                           bool owned) = 0;
  virtual Size ScreenSize() = 0;
  // Blocks until input was dispatched, Wake was called or the deadline passed.
  virtual void WaitEvents(Deadline deadline) = 0;
  // Any thread: ends the current or next WaitEvents.
  virtual void Wake() = 0;
};

// nullptr with *error when no display can be opened.
std::unique_ptr<Backend> CreateSdlBackend(std::string* error);
std::unique_ptr<Backend> CreateHeadlessBackend();

}  // namespace ui
