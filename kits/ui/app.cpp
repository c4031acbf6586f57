/*
 * Implements the kit's process singleton, which picks the renderer, keeps the window table and
 * runs the message loop. Each round of the loop drains posted items, fires timers, paints, and
 * then waits on the backend. windows_ is used without the lock, so it belongs to the UI thread.
 * Post, PostTask and Wake may come from any thread and meet the loop under mutex_, which guards
 * queue_, live_ and the backend pointer. Unregister drops what is still queued for its window, so
 * a later dispatch never carries a removed window's items.
 */
#include "kits/ui/app.h"

#include "kits/ui/automation_server.h"
#include "kits/ui/kit_log.h"
#include "kits/ui/window_impl.h"
#include "platform/settings.h"

namespace ui {

// A function-local static is built on first call, and its destructor runs Shutdown at exit.
App& App::Get() {
  static App app;
  return app;
}

App::~App() { Shutdown(); }

Backend& App::GetBackend() {
  {
    std::lock_guard lock(mutex_);
    // Once a backend exists, callers return here; the lock is not held while a backend is built.
    if (backend_) return *backend_;
  }
  std::unique_ptr<Backend> backend;
  const platform::UiChoice choice = platform::UiOverride();
  if (choice == platform::UiChoice::Headless) {
    UI_LOG("renderer: headless (VANTREL_UI=headless)");
    backend = CreateHeadlessBackend();
  } else {
    std::string error;
    backend = CreateSdlBackend(&error);
    if (backend) {
      UI_LOG("renderer: SDL");
    } else {
      // When SDL cannot start, the process still gets a working renderer instead of failing.
      UI_LOG("no display ({}); using the headless renderer", error.empty() ? "unknown error" : error);
      backend = CreateHeadlessBackend();
    }
  }
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
  return *backend_;
}

AutomationServer& App::Automation() {
  if (!automation_) automation_ = std::make_unique<AutomationServer>();
  return *automation_;
}

// Only the UI thread may answer here, and only for its own windows; every other asker
// goes through the channel like any other process.
std::optional<AutomationAnswer> App::AnswerLocally(const std::filesystem::path& socket, const nlohmann::json& request) {
  App& app = App::Get();
  // The answer is given only on the thread that registered the first window, and only when an
  // automation server exists.
  if (std::this_thread::get_id() != app.ui_thread_ || !app.automation_) return std::nullopt;
  Window* window = app.Find(app.automation_->WindowAt(socket));
  if (!window) return std::nullopt;
  AutomationAnswer answer = AnswerAutomation(*window, request);
  // AnswerAutomation only checks a click, so the click itself is performed here.
  if (answer.ok && request.value("op", "") == "click") window->Click(request.value("control", ""));
  return answer;
}

WindowId App::Register(Window* window) {
  // The first window fixes ui_thread_ and installs the local answerer.
  if (windows_.empty()) {
    ui_thread_ = std::this_thread::get_id();
    SetLocalAnswerer(&App::AnswerLocally);
  }
  // Ids start at 1 and only grow, so 0 never names a window and Find(0) is always null.
  const WindowId id = next_id_++;
  windows_[id] = window;
  // live_ is updated under the lock because Post checks it from other threads.
  std::lock_guard lock(mutex_);
  live_.insert(id);
  return id;
}

void App::Unregister(WindowId id) {
  windows_.erase(id);
  std::deque<Posted> dropped;
  {
    std::lock_guard lock(mutex_);
    live_.erase(id);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->target == id) {
        dropped.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Payloads and tasks of the window are freed here, outside the lock.
  dropped.clear();
  // The automation server stops with the last window.
  if (windows_.empty() && automation_) automation_->Stop();
}

Window* App::Find(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<Window*> App::Windows() const {
  std::vector<Window*> out;
  for (const auto& [id, window] : windows_) out.push_back(window);
  return out;
}

bool App::Post(WindowId id, Message message) {
  std::unique_lock lock(mutex_);
  // A post fails both for an unregistered window and before GetBackend has created a backend.
  if (!live_.count(id) || !backend_) {
    lock.unlock();
    return false;  // `message` and its payload are freed on return
  }
  queue_.push_back({id, std::move(message)});
  // Wake runs under the lock, so Shutdown cannot take backend_ away in between.
  backend_->Wake();
  return true;
}

bool App::PostTask(WindowId id, Task task) {
  std::unique_lock lock(mutex_);
  if (!live_.count(id) || !backend_) {
    lock.unlock();
    return false;
  }
  queue_.push_back({id, std::move(task)});
  backend_->Wake();
  return true;
}

void App::Wake() {
  std::lock_guard lock(mutex_);
  if (backend_) backend_->Wake();
}

void App::DispatchQueued() {
  // One item at a time, so a modal loop opened by a handler goes on with the rest.
  std::size_t budget = 0;
  {
    std::lock_guard lock(mutex_);
    // The budget is the queue size at entry; items posted by handlers wait for the next round, so
    // timers and painting still get their turn.
    budget = queue_.size();
  }
  while (budget-- > 0) {
    Posted posted;
    {
      std::lock_guard lock(mutex_);
      // A nested loop run by a handler may already have drained the queue.
      if (queue_.empty()) return;
      posted = std::move(queue_.front());
      queue_.pop_front();
    }
    Window* window = Find(posted.target);
    if (!window) continue;
    if (auto* message = std::get_if<Message>(&posted.item)) {
      window->GetImpl().DispatchMessage(*message);
    } else if (auto* task = std::get_if<Task>(&posted.item)) {
      (*task)(*window);
    }
  }
}

void App::FireTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<WindowId> ids;
  // Ids are copied first because a timer handler may close windows and change windows_.
  for (const auto& [id, window] : windows_) ids.push_back(id);
  for (WindowId id : ids) {
    if (Window* window = Find(id)) window->GetImpl().FireDueTimers(now);
  }
}

void App::PaintAll() {
  std::vector<WindowId> ids;
  for (const auto& [id, window] : windows_) ids.push_back(id);
  for (WindowId id : ids) {
    if (Window* window = Find(id)) window->GetImpl().PaintIfNeeded();
  }
}

Backend::Deadline App::NextDeadline() const {
  Backend::Deadline deadline;
  for (const auto& [id, window] : windows_) {
    auto next = window->GetImpl().NextTimer();
    if (next && (!deadline || *next < *deadline)) deadline = next;
  }
  return deadline;
}

bool App::RunUntil(const std::function<bool()>& done, Backend::Deadline limit) {
  Backend& backend = GetBackend();
  while (!done()) {
    // The limit is checked only at the start of a round.
    if (limit && std::chrono::steady_clock::now() >= *limit) return false;
    DispatchQueued();
    if (done()) break;
    FireTimers();
    if (done()) break;
    PaintAll();
    if (done()) break;
    {
      // Something posted meanwhile must not wait for the next input.
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) continue;
    }
    Backend::Deadline deadline = NextDeadline();
    // The limit caps the wait: with a timer due in 50 ms and the limit in 20 ms, the backend waits
    // 20 ms.
    if (limit && (!deadline || *limit < *deadline)) deadline = limit;
    backend.WaitEvents(deadline);
  }
  return true;
}

void App::Shutdown() {
  // Windows() returns a copy, so windows_ may change while windows are destroyed.
  for (Window* window : Windows()) window->GetImpl().Destroy(0, false);
  if (automation_) {
    automation_->Stop();
    automation_.reset();
  }
  std::deque<Posted> dropped;
  std::unique_ptr<Backend> backend;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    live_.clear();
  }
  dropped.clear();
  images_.Clear();
  fonts_.Clear();
  {
    std::lock_guard lock(mutex_);
    // The backend is moved out under the lock and destroyed outside it, so a concurrent Wake sees
    // either the old backend or none.
    backend.swap(backend_);
  }
  backend.reset();
}

void Shutdown() { App::Get().Shutdown(); }

bool RunMessageLoop(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return App::Get().RunUntil(done, std::chrono::steady_clock::now() + limit);
}

void WakeMessageLoop() { App::Get().Wake(); }

std::string_view RendererName() { return App::Get().GetBackend().Name(); }

bool PostMessage(WindowId window, Message message) { return App::Get().Post(window, std::move(message)); }

}  // namespace ui
