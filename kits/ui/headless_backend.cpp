// The renderer without a display: native windows only keep their state, frames are
// painted (so screenshots work) but shown nowhere, and the wait is a condition variable.

#include <condition_variable>
#include <mutex>

#include "kits/ui/backend.h"

namespace ui {
namespace {

// Keeps only the position and the minimized flag, so code that reads them back sees what it set;
// every other call is accepted and does nothing.
class HeadlessWindow : public NativeWindow {
 public:
  void Show(bool) override {}
  void SetTitle(const std::string&) override {}
  void SetSize(Size) override {}
  void Move(Point top_left) override { position_ = top_left; }
  Point GetPosition() const override { return position_; }
  void Minimize() override { minimized_ = true; }
  void Restore() override { minimized_ = false; }
  bool IsMinimized() const override { return minimized_; }
  void Raise() override {}
  void SetModalFor(NativeWindow*) override {}
  void SetIcon(SDL_Surface*) override {}
  void SetHandCursor(bool) override {}
  void SetTextInput(bool) override {}
  // A scale of 1 makes device pixels equal layout pixels in the frames painted for this window.
  float Scale() const override { return 1.0f; }
  void Present(SDL_Surface*) override {}

 private:
  Point position_;
  bool minimized_ = false;
};

class HeadlessBackend : public Backend {
 public:
  std::string_view Name() const override { return "headless"; }

  std::unique_ptr<NativeWindow> CreateNativeWindow(InputSink&, Size, const std::string&, bool) override {
    return std::make_unique<HeadlessWindow>();
  }

  Size ScreenSize() override { return {1920, 1080}; }

  // The predicate is checked before sleeping, so a Wake that came before this call returns at
  // once. woken_ is reset whether the wake or the deadline ended the wait, so one Wake releases
  // one wait.
  void WaitEvents(Deadline deadline) override {
    std::unique_lock lock(mutex_);
    if (deadline) {
      cv_.wait_until(lock, *deadline, [&] { return woken_; });
    } else {
      cv_.wait(lock, [&] { return woken_; });
    }
    woken_ = false;
  }

  // The flag is set under the mutex before notifying, so a wake cannot fall between the waiter's
  // predicate check and its sleep.
  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<Backend> CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace ui
