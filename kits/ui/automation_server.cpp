#include "kits/ui/automation_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "kits/ui/app.h"
#include "kits/ui/automation.h"
#include "kits/ui/kit_log.h"
#include "platform/json_read.h"
#include "platform/signal_stack.h"

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// A connection has this long to send its whole request line.
constexpr auto kRequestTime = std::chrono::seconds(2);
// Then the window this long to answer, and the asker this long to take the answer.
constexpr auto kAnswerTime = std::chrono::seconds(10);
constexpr std::size_t kRequestLimit = 64 * 1024;
// Connections served at once; one more is told so and closed.
constexpr std::size_t kConnectionLimit = 32;

}  // namespace

struct AutomationServer::Wakeup {
  net::Fd read;
  net::Fd write;
  void Wake() const {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(write.Get(), &byte, 1);
  }
};

namespace {

// The answer of one request, filled on the UI thread, which then wakes the server. A
// task dropped before it ran (its window closed) answers that the window is gone.
struct Pending {
  explicit Pending(std::shared_ptr<const AutomationServer::Wakeup> w) : wakeup(std::move(w)) {}
  std::mutex mutex;
  bool done = false;
  AutomationAnswer answer;
  std::shared_ptr<const AutomationServer::Wakeup> wakeup;

  void Finish(AutomationAnswer a) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      answer = std::move(a);
    }
    wakeup->Wake();
  }
  std::optional<AutomationAnswer> Take() {
    std::lock_guard lock(mutex);
    if (!done) return std::nullopt;
    return std::move(answer);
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

AutomationAnswer Failure(std::string error) {
  AutomationAnswer answer;
  answer.error = std::move(error);
  return answer;
}

// The answer line and the picture that follows it.
std::string Encode(const AutomationAnswer& answer) {
  nlohmann::json head = answer.body.is_object() ? answer.body : nlohmann::json::object();
  head["ok"] = answer.ok;
  if (!answer.ok) head["error"] = answer.error;
  if (!answer.png.empty()) head["png_size"] = answer.png.size();
  std::string out = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  out.append(answer.png.begin(), answer.png.end());
  return out;
}

// A request the kit cannot answer must not end the process: whatever it holds, it gets
// an error answer.
AutomationAnswer AnswerOnUiThread(Window& window, const nlohmann::json& request) {
  try {
    return AnswerAutomation(window, request);
  } catch (const std::exception& e) {
    return Failure(std::string("the request cannot be answered: ") + e.what());
  }
}

// One try at a short answer to a connection about to be closed.
void AnswerAndDrop(int fd, const AutomationAnswer& answer) {
  const std::string out = Encode(answer);
  [[maybe_unused]] const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct AutomationServer::Connection {
  enum class Stage { kReading, kWaiting, kWriting };
  net::Fd fd;
  WindowId id = 0;
  Stage stage = Stage::kReading;
  Clock::time_point deadline;
  std::string in;
  std::shared_ptr<Pending> pending;
  std::string out;
  std::size_t sent = 0;

  void Answer(const AutomationAnswer& answer) {
    out = Encode(answer);
    sent = 0;
    stage = Stage::kWriting;
    deadline = Clock::now() + kAnswerTime;
  }
  // Sends what the socket takes now. False once the answer is out or the peer is gone.
  bool SendSome() {
    while (sent < out.size()) {
      const ssize_t n = ::send(fd.Get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
  }
};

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
    auto wakeup = std::make_shared<Wakeup>();
    wakeup->read = net::Fd(fds[0]);
    wakeup->write = net::Fd(fds[1]);
    wakeup_ = std::move(wakeup);
    stopping_ = false;
    thread_ = std::thread([this] { platform::UseSignalStack(); Run(); });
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
  if (wakeup_) wakeup_->Wake();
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
  wakeup_.reset();
  stopping_ = false;
}

void AutomationServer::Run() {
  std::shared_ptr<Wakeup> wakeup;
  {
    std::lock_guard lock(mutex_);
    wakeup = wakeup_;
  }
  std::vector<std::unique_ptr<Connection>> connections;
  while (true) {
    std::vector<pollfd> fds;
    std::vector<WindowId> ids;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      std::erase_if(endpoints_, [](const std::unique_ptr<Endpoint>& e) { return e->removed; });
      fds.push_back({wakeup->read.Get(), POLLIN, 0});
      for (const auto& endpoint : endpoints_) {
        fds.push_back({endpoint->fd.Get(), POLLIN, 0});
        ids.push_back(endpoint->id);
      }
    }
    const std::size_t first_connection = fds.size();
    std::optional<Clock::time_point> next;
    for (const auto& c : connections) {
      const short events = c->stage == Connection::Stage::kReading   ? POLLIN
                           : c->stage == Connection::Stage::kWriting ? POLLOUT
                                                                     : 0;
      fds.push_back({c->fd.Get(), events, 0});
      if (!next || c->deadline < *next) next = c->deadline;
    }
    int timeout = -1;
    if (next) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      UI_LOG("automation channel stops: poll failed");
      break;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wakeup->read.Get(), drain, sizeof drain) > 0) {
      }
    }
    if (stopping_) break;

    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = *connections[i];
      const short revents = fds[first_connection + i].revents;
      bool keep = true;
      if (c.stage == Connection::Stage::kReading && revents) keep = Receive(c);
      // An asker gone while its window works needs no answer.
      else if (c.stage == Connection::Stage::kWaiting && (revents & (POLLHUP | POLLERR))) keep = false;
      if (keep && c.stage == Connection::Stage::kWaiting) {
        if (auto answer = c.pending->Take()) c.Answer(*answer);
      }
      if (keep && c.stage == Connection::Stage::kWriting) keep = c.SendSome();
      if (keep && Clock::now() >= c.deadline) {
        // A silent asker is let go; a window that does not answer in time is said so.
        keep = false;
        if (c.stage == Connection::Stage::kWaiting) {
          c.Answer(Failure("the window does not respond"));
          keep = c.SendSome();
        }
      }
      if (!keep) connections[i].reset();
    }
    std::erase(connections, nullptr);

    for (std::size_t i = 1; i < first_connection; ++i) {
      if (fds[i].revents & POLLIN) Accept(fds[i].fd, ids[i - 1], connections);
    }
  }
  // At the end, answers already given go out (a click that closed the last window has
  // its answer), the others say the window is gone; one go each, what the socket takes.
  for (const auto& c : connections) {
    if (c->stage == Connection::Stage::kReading) continue;
    if (c->stage == Connection::Stage::kWaiting) c->Answer(c->pending->Take().value_or(Failure("the window closed")));
    c->SendSome();
  }
}

void AutomationServer::Accept(int listener, WindowId id, std::vector<std::unique_ptr<Connection>>& connections) {
  while (true) {
    net::Fd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.Valid()) return;  // none left (or a failure the next poll shows again)
    unsigned uid = 0;
    if (!net::PeerUid(client.Get(), uid) || (uid != ::geteuid() && uid != 0)) {
      UI_LOG("automation request from user {} refused", uid);
      AnswerAndDrop(client.Get(), Failure("refused: another user"));
      continue;
    }
    if (connections.size() >= kConnectionLimit) {
      AnswerAndDrop(client.Get(), Failure("busy: too many connections"));
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(client);
    connection->id = id;
    connection->deadline = Clock::now() + kRequestTime;
    connections.push_back(std::move(connection));
  }
}

bool AutomationServer::Receive(Connection& connection) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::recv(connection.fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // One request per connection: what follows its line is not read.
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const std::size_t end = chunk.find('\n');
    connection.in.append(chunk.substr(0, end));
    if (connection.in.size() > kRequestLimit) {
      connection.Answer(Failure("the request is too long"));
      return true;
    }
    if (end != std::string_view::npos) {
      Dispatch(connection, connection.in);
      return true;
    }
  }
}

void AutomationServer::Dispatch(Connection& connection, const std::string& line) {
  // Nesting bounded: the request is copied into the UI task, and a copy recurses per level.
  auto request = platform::ParseJsonOrDiscarded(line);
  if (request.is_discarded() || !request.is_object()) {
    connection.Answer(Failure("the request does not parse"));
    return;
  }
  std::shared_ptr<const Wakeup> wakeup;
  {
    std::lock_guard lock(mutex_);
    wakeup = wakeup_;
  }
  auto pending = std::make_shared<Pending>(std::move(wakeup));
  auto guard = std::make_shared<FinishGuard>(pending);
  const bool posted = App::Get().PostTask(connection.id, [guard, request](Window& window) {
    AutomationAnswer answer = AnswerOnUiThread(window, request);
    // An answer that is ok names its operation and, for a click, its control as strings.
    const bool click = answer.ok && request.at("op") == "click";
    guard->pending->Finish(std::move(answer));
    // The click runs after the answer is out: it may open a modal box.
    if (click) window.Click(request.at("control").get<std::string>());
  });
  guard.reset();
  if (!posted) {
    connection.Answer(Failure("the window closed"));
    return;
  }
  connection.pending = std::move(pending);
  connection.stage = Connection::Stage::kWaiting;
  connection.deadline = Clock::now() + kAnswerTime;
}

}  // namespace ui
