#pragma once
// The window base that the installer's windows derive from. A window loads its layout
// from the skin (GetSkinFile), builds its control tree, and lives in the kit's message
// loop on the UI thread (the thread that created the first window). Derived windows
// override the hooks:
//   InitWindow          once the layout is loaded and the tree built, before showing
//   OnClose             a close request (Close, the window manager); handled = stay open
//   Notify              control notifications: "click", "timer", "selectchanged", ...
//   HandleCustomMessage posted messages
//   OnFinalMessage      after the window is gone
//   ResultWhenOwnerCloses  the result of an owned window closed with its owner
//
// Every method runs on the UI thread, except PostMessage, which any thread may call while
// the object lives; threads that may outlive it post by id with ui::PostMessage.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kits/ui/container.h"
#include "kits/ui/layout.h"
#include "kits/ui/message.h"

namespace ui {

using WindowId = std::uint64_t;

// Why a click was refused.
enum class ClickError {
  None,
  WindowClosed,
  WindowHidden,
  WindowDisabled,  // a modal box of the window is open
  NoSuchControl,
  ControlHidden,
  ControlDisabled,
  NotClickable,
};
const char* ClickErrorText(ClickError error);

class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFile() const = 0;
  // The layout itself, for the kit's own windows that do not live in the skin; empty:
  // GetSkinFile of the skin.
  virtual std::string GetLayoutText() const { return {}; }

  virtual void InitWindow() {}
  virtual void OnClose(int result, bool& handled) {
    (void)result;
    (void)handled;
  }
  virtual void Notify(NotifyMsg& msg) { (void)msg; }
  virtual std::intptr_t HandleCustomMessage(Message& message, bool& handled) {
    (void)message;
    (void)handled;
    return 0;
  }
  virtual void OnFinalMessage() {}
  // The result this window closes with when its owner closes first: an owned window
  // (a modal box, a picker) never outlives its owner.
  virtual int ResultWhenOwnerCloses() const { return 0; }

  // Loads the layout, builds the tree, makes the native window (hidden unless
  // `visible`), calls InitWindow and opens the automation channel. A missing or broken
  // layout still gives a window (empty, at the default size). False only when no native
  // window can be made or the window was created already.
  bool Create(Window* parent, std::string_view title, bool visible = false);
  bool IsOpen() const;
  WindowId GetId() const;
  Window* GetParent() const;

  void ShowWindow(bool show = true);
  bool IsVisible() const;
  // On the parent when there is one, else on the screen.
  void CenterWindow();
  // Shows the window and runs the message loop until it closes (a parent is disabled
  // meanwhile); the result it closed with, or -1 when it was not open.
  int ShowModal();
  // A close request (asynchronous): OnClose decides; the window then closes with
  // `result`.
  void Close(int result = 0);
  void Minimize();
  bool IsMinimized() const;
  // Restored, shown and brought forward.
  void ShowNormal();
  void BringToFront();
  void ResizeClient(int width, int height);
  Size GetClientSize() const;
  void SetTitle(std::string_view title);
  const std::string& GetTitle() const;
  const WindowAttributes& GetAttributes() const;
  // The result the window closed with (0 while open).
  int GetResult() const;

  Container* GetRoot() const;
  Control* FindControl(std::string_view name) const;
  template <typename T>
  T* FindControl(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // A "timer" notification from `control` with `id` as wparam every period; setting an
  // existing id again restarts it.
  bool SetTimer(Control* control, std::uint32_t id, std::uint32_t period_ms);
  bool KillTimer(Control* control, std::uint32_t id);

  // Queues a message for HandleCustomMessage; false when the window is not open (the
  // payload is freed then).
  bool PostMessage(Message message);
  bool PostMessage(std::uint32_t id, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);

  // A mouse click on the control without the hit test: refused for a closed, hidden or
  // disabled window and a hidden, disabled or unclickable control.
  ClickError Click(std::string_view control_name);
  ClickError Click(Control* control);
  // The checks of Click without the click.
  ClickError CheckClick(Control* control) const;

  // The window as it looks now, as PNG, painted by the same software path as the
  // frames at scale 1. Empty with *error when it cannot be made.
  std::vector<std::uint8_t> ScreenshotPng(std::string* error = nullptr);

  // Kit internals, used by controls.
  void SendNotify(Control* sender, std::string_view type, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
  void SetFocus(Control* control);
  void Invalidate();
  void NeedArrange();

  struct Impl;
  Impl& GetImpl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Posts to a window by id from any thread; false when it is gone (the payload is freed).
bool PostMessage(WindowId window, Message message);

// Runs the message loop on the UI thread until `done` holds (checked between messages)
// or `limit` passes; true when `done` held.
bool RunMessageLoop(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Any thread: makes a running RunMessageLoop check its condition again now.
void WakeMessageLoop();

// Ends everything of the kit in this process: closes open windows without their hooks,
// stops the automation channel and releases the renderer. The next window starts afresh.
void Shutdown();

// "sdl" or "headless": the renderer this process uses (chosen at the first window).
std::string_view RendererName();

}  // namespace ui
