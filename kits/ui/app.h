#pragma once
// The kit's process-wide state, inside the kit: the renderer, the windows by id, the
// queue of posted messages and tasks, and the message loop. The queue is the only part
// other threads touch.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "kits/ui/automation.h"
#include "kits/ui/backend.h"
#include "kits/ui/fonts.h"
#include "kits/ui/image_cache.h"
#include "kits/ui/message.h"
#include "kits/ui/window.h"

namespace ui {

class AutomationServer;

class App {
 public:
  using Task = std::function<void(Window&)>;

  static App& Get();

  // Chooses the renderer on first use: VANTREL_UI=headless forces headless, a display
  // gives SDL, no display gives headless with a log line.
  Backend& GetBackend();
  FontCache& Fonts() { return fonts_; }
  ImageCache& Images() { return images_; }
  AutomationServer& Automation();

  WindowId Register(Window* window);
  void Unregister(WindowId id);
  Window* Find(WindowId id) const;
  std::vector<Window*> Windows() const;

  // Any thread. False when the window is not registered (the message is dropped).
  bool Post(WindowId id, Message message);
  bool PostTask(WindowId id, Task task);
  // Any thread: ends the current wait of the loop.
  void Wake();

  // Runs the loop until `done` (checked between steps) or `limit`; true when done.
  // Re-entrant: modal loops nest.
  bool RunUntil(const std::function<bool()>& done, Backend::Deadline limit = std::nullopt);

  void Shutdown();

  // Called after every frame shown (benchmarks and tests).
  void SetPresentObserver(std::function<void(Window&)> observer) { present_observer_ = std::move(observer); }
  void NotifyPresented(Window& window) {
    if (present_observer_) present_observer_(window);
  }

 private:
  App() = default;
  ~App();

  struct Posted {
    WindowId target = 0;
    std::variant<Message, Task> item;
  };

  void DispatchQueued();
  void FireTimers();
  void PaintAll();
  Backend::Deadline NextDeadline() const;

  static std::optional<AutomationAnswer> AnswerLocally(const std::filesystem::path& socket,
                                                        const nlohmann::json& request);

  std::thread::id ui_thread_;   // the thread of the first window
  mutable std::mutex mutex_;  // queue_, live_, backend_ (pointer) for Wake
  std::deque<Posted> queue_;
  std::set<WindowId> live_;
  std::unique_ptr<Backend> backend_;

  std::map<WindowId, Window*> windows_;  // UI thread
  WindowId next_id_ = 1;
  FontCache fonts_;
  ImageCache images_;
  std::unique_ptr<AutomationServer> automation_;
  std::function<void(Window&)> present_observer_;
};

}  // namespace ui
