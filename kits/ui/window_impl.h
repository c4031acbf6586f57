#pragma once
// The state behind a Window, inside the kit.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kits/ui/backend.h"
#include "kits/ui/painter.h"
#include "kits/ui/window.h"

namespace ui {

struct Window::Impl : InputSink {
  explicit Impl(Window& owner) : self(owner) {}

  // What a modal loop waits on; outlives the window object.
  struct LoopState {
    bool open = false;
    int result = 0;
  };

  struct Timer {
    Control* control = nullptr;
    std::uint32_t id = 0;
    std::chrono::milliseconds period{0};
    std::chrono::steady_clock::time_point next;
  };

  // InputSink
  void OnMouseMove(Point point) override;
  void OnMouseLeave() override;
  void OnMouseDown(Point point) override;
  void OnMouseUp(Point point) override;
  void OnKey(Key key) override;
  void OnTextInput(std::string_view utf8) override;
  void OnCloseRequest() override;
  void OnExposed() override;
  bool IsDragArea(Point point) override;

  bool IsOpen() const { return state && state->open; }
  void Arrange();
  void PaintIfNeeded();
  void HandleCloseRequest(int result);
  void Destroy(int result, bool final_message);
  void DispatchMessage(Message& message);
  void FireDueTimers(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> NextTimer() const;
  Control* ActiveHit(Point point) const;
  void SetHot(Control* control);

  Window& self;
  WindowId id = 0;
  bool created = false;
  std::shared_ptr<LoopState> state = std::make_shared<LoopState>();
  bool visible = false;
  bool closing = false;  // Destroy is under way: its owned windows are going first
  int disabled = 0;  // modal boxes open over this window
  Window* parent = nullptr;
  Window* modal_parent = nullptr;
  std::string title;
  Layout layout;
  Size size;
  std::unique_ptr<NativeWindow> native;
  SurfacePtr frame;  // the last frame shown, painted over for the next one
  bool dirty = true;
  bool arrange = true;
  Control* hot = nullptr;
  Control* pushed = nullptr;
  Control* focus = nullptr;
  std::vector<Timer> timers;
};

}  // namespace ui
