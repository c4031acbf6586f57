#include "kits/ui/automation_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

#include "kits/ui/app.h"
#include "kits/ui/automation.h"
#include "kits/ui/kit_log.h"

namespace ui {
namespace {

constexpr auto kRequestTime = std::chrono::seconds(2);
constexpr auto kAnswerTime = std::chrono::seconds(10);
constexpr std::size_t kRequestLimit = 64 * 1024;

// The answer of one request, filled on the UI thread. A task dropped before it ran (its
// window closed) answers that the window is gone.
struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  AutomationAnswer answer;

  void Finish(AutomationAnswer a) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      answer = std::move(a);
    }
    cv.notify_all();
  }
};

struct FinishGuard {
  explicit FinishGuard(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
  ~FinishGuard() {
    AutomationAnswer gone;
    gone.error = "the window closed";
    pending->Finish(std::move(gone));
  }
  std::shared_ptr<Pending> pending;
};

void SendAnswer(int fd, const AutomationAnswer& answer) {
  nlohmann::json head = answer.body.is_object() ? answer.body : nlohmann::json::object();
  head["ok"] = answer.ok;
  if (!answer.ok) head["error"] = answer.error;
  if (!answer.png.empty()) head["png_size"] = answer.png.size();
  const std::string line = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  if (!net::WriteAll(fd, line.data(), line.size(), deadline)) return;
  if (!answer.png.empty()) net::WriteAll(fd, answer.png.data(), answer.png.size(), deadline);
}

}  // namespace

AutomationServer::~AutomationServer() { Stop(); }

void AutomationServer::Add(WindowId id, const std::string& class_name) {
  std::string error;
  auto folder = AutomationFolder(&error);
  if (!folder) {
    UI_LOG("no automation channel for {}: {}", class_name, error);
    return;
  }
  const std::string name = AutomationFileName(class_name, static_cast<long>(::getpid()), ++serial_);
  if (name.empty()) {
    UI_LOG("no automation channel for {}: class name too long", class_name);
    return;
  }
  auto endpoint = std::make_unique<Endpoint>();
  endpoint->id = id;
  endpoint->path = *folder / name;
  endpoint->fd = net::Listen(endpoint->path, &error);
  if (!endpoint->fd.Valid()) {
    UI_LOG("no automation channel for {}: {}", class_name, error);
    return;
  }
  std::lock_guard lock(mutex_);
  endpoints_.push_back(std::move(endpoint));
  if (!thread_.joinable()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      UI_LOG("no automation channel for {}: no wake pipe", class_name);
      ::unlink(endpoints_.back()->path.c_str());
      endpoints_.pop_back();
      return;
    }
    wake_read_ = net::Fd(fds[0]);
    wake_write_ = net::Fd(fds[1]);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  } else {
    Wake();
  }
}

void AutomationServer::Remove(WindowId id) {
  std::lock_guard lock(mutex_);
  for (auto& endpoint : endpoints_) {
    if (endpoint->id == id && !endpoint->removed) {
      ::unlink(endpoint->path.c_str());
      endpoint->removed = true;
    }
  }
  Wake();
}

WindowId AutomationServer::WindowAt(const std::filesystem::path& socket) {
  std::lock_guard lock(mutex_);
  for (const auto& endpoint : endpoints_) {
    if (!endpoint->removed && endpoint->path == socket) return endpoint->id;
  }
  return 0;
}

void AutomationServer::Wake() {
  if (wake_write_.Valid()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write_.Get(), &byte, 1);
  }
}

void AutomationServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    Wake();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (auto& endpoint : endpoints_) {
    if (!endpoint->removed) ::unlink(endpoint->path.c_str());
  }
  endpoints_.clear();
  wake_read_ = net::Fd();
  wake_write_ = net::Fd();
  stopping_ = false;
}

void AutomationServer::Run() {
  while (true) {
    std::vector<pollfd> fds;
    std::vector<WindowId> ids;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      std::erase_if(endpoints_, [](const std::unique_ptr<Endpoint>& e) { return e->removed; });
      fds.push_back({wake_read_.Get(), POLLIN, 0});
      for (const auto& endpoint : endpoints_) {
        fds.push_back({endpoint->fd.Get(), POLLIN, 0});
        ids.push_back(endpoint->id);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      UI_LOG("automation channel stops: poll failed");
      return;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_read_.Get(), drain, sizeof drain) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      if (stopping_) return;
      net::Fd client(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.Valid()) Serve(std::move(client), ids[i - 1]);
    }
  }
}

void AutomationServer::Serve(net::Fd client, WindowId id) {
  unsigned uid = 0;
  if (!net::PeerUid(client.Get(), uid) || (uid != ::geteuid() && uid != 0)) {
    UI_LOG("automation request from user {} refused", uid);
    AutomationAnswer refused;
    refused.error = "refused: another user";
    SendAnswer(client.Get(), refused);
    return;
  }
  std::string line;
  if (!net::ReadLine(client.Get(), line, kRequestLimit, std::chrono::steady_clock::now() + kRequestTime)) return;
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    AutomationAnswer bad;
    bad.error = "the request does not parse";
    SendAnswer(client.Get(), bad);
    return;
  }

  auto pending = std::make_shared<Pending>();
  auto guard = std::make_shared<FinishGuard>(pending);
  const bool posted = App::Get().PostTask(id, [guard, request](Window& window) {
    AutomationAnswer answer = AnswerAutomation(window, request);
    const bool click = answer.ok && request.value("op", "") == "click";
    guard->pending->Finish(std::move(answer));
    // The click runs after the answer is out: it may open a modal box.
    if (click) window.Click(request.value("control", ""));
  });
  guard.reset();
  if (!posted) {
    AutomationAnswer gone;
    gone.error = "the window closed";
    SendAnswer(client.Get(), gone);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  std::unique_lock lock(pending->mutex);
  while (!pending->done) {
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) break;
    pending->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  if (!pending->done) {
    lock.unlock();
    AutomationAnswer late;
    late.error = stopping_ ? "the window closed" : "the window does not respond";
    SendAnswer(client.Get(), late);
    return;
  }
  AutomationAnswer answer = std::move(pending->answer);
  lock.unlock();
  SendAnswer(client.Get(), answer);
}

}  // namespace ui
