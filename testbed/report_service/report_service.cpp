/*
 * Runs the report service as one accept thread plus one thread per connection. The accept thread
 * opens or closes the listening socket to follow the mode. It polls that socket together with a
 * wake pipe that SetMode and Stop write to. Each connection thread reads one frame, decodes it,
 * records its events, then answers or misbehaves as the mode at that moment says. Mode, counters,
 * events and the record file sit under mutex_, and listening_ with listener_changed_ lets SetMode
 * wait until the accept thread has acted.
 */
#include "testbed/report_service/report_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "testbed/report_service/report_peer.h"

namespace testbed {
namespace {

using nlohmann::json;

constexpr const char* kModes[] = {"normal", "reject", "garbage", "empty", "hang",
                                  "stall", "trickle", "reset", "down"};

// A request arrives at once; a client that sends nothing for this long is dropped.
constexpr int kReadTimeoutMs = 10000;

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. A
    // return of 0 or an error ends with false, while a short write just sends the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits up to `ms` for the client to close its end; true when it has. A client that shut
// its sending side after the request (as the report client does) still waits for the
// answer: for it only a reset or a full hang-up counts, and its FIN, which stays pending,
// is not asked for again, or every wait would end at once.
bool ClientLeft(int fd, int ms, bool shut_its_side) {
  // poll reports POLLHUP and POLLERR even when no events are asked for, so with 0 only a reset or
  // a full hang-up ends the wait.
  pollfd p{fd, static_cast<short>(shut_its_side ? 0 : POLLRDHUP), 0};
  return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Whether the client shut its sending side right after its request; its FIN may trail the
// last bytes of the request a little.
bool ShutItsSide(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 100) > 0 && (p.revents & POLLRDHUP) != 0;
}

}  // namespace

ReportService::ReportService(ReportServiceOptions options) : options_(std::move(options)) {}

ReportService::~ReportService() { Stop(); }

bool ReportService::IsMode(std::string_view mode) {
  for (const char* known : kModes)
    if (mode == known) return true;
  return false;
}

bool ReportService::Listen(std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("report service socket: ") + std::strerror(errno);
    return false;
  }
  // SO_REUSEADDR lets the same port be bound again after a "down" spell, while old connections
  // still sit in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // port_ is 0 on the first call when the options asked for any port. After a "down" spell it
  // holds the port learned before, so the service comes back on the same port.
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = "report service cannot listen on port " + std::to_string(port_.load()) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  port_ = ntohs(address.sin_port);
  listen_fd_ = fd;
  return true;
}

bool ReportService::Start(std::string* error) {
  // The key is made before the listener exists, so Serve never meets a null key_.
  key_ = ServiceKey::Generate();
  if (!key_) {
    *error = "report service: no RSA key";
    return false;
  }
  if (options_.record_file) {
    record_.open(*options_.record_file, std::ios::binary | std::ios::trunc);
    if (!record_) {
      *error = "cannot open the report record file " + options_.record_file->string();
      return false;
    }
  }
  int wake[2];
  // The pipe is non-blocking, so AcceptLoop can drain it until read fails without stalling, and
  // Wake never blocks on a full pipe.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("report service pipe: ") + std::strerror(errno);
    return false;
  }
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  port_ = options_.port;
  if (!Listen(error)) return false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ReportService::Wake() {
  if (wake_write_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_write_, &byte, 1);
  }
}

void ReportService::Stop() {
  // exchange lets Stop run once; the destructor's call after an explicit Stop returns here.
  if (stopping_.exchange(true)) return;
  Wake();
  {
    // Taking and dropping the lock orders this notify after any SetMode that has checked stopping_
    // but not yet begun waiting, so that wait cannot miss the wake-up.
    std::lock_guard lock(mutex_);
  }
  listener_changed_.notify_all();
  if (accept_thread_.joinable()) accept_thread_.join();
  for (Connection& connection : connections_) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  connections_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
  listen_fd_ = wake_read_ = wake_write_ = -1;
  std::lock_guard lock(mutex_);
  if (record_.is_open()) record_.close();
}

bool ReportService::SetMode(const std::string& mode) {
  if (!IsMode(mode)) return false;
  std::unique_lock lock(mutex_);
  mode_ = mode;
  Wake();
  const bool listen = mode != "down";
  // The wait ends early once the accept thread reports a listener state that matches the mode, or
  // on stop. A time-out after 5 s still returns true.
  listener_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return listening_ == listen || stopping_; });
  return true;
}

std::string ReportService::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

json ReportService::Status() const {
  std::lock_guard lock(mutex_);
  return {{"port", port_.load()}, {"mode", mode_},       {"events", events_},
          {"errors", errors_},    {"repeats", repeats_}, {"connections", connections_served_}};
}

void ReportService::Reset() {
  {
    std::lock_guard lock(mutex_);
    events_ = json::array();
    errors_ = json::array();
    acknowledged_.clear();
    repeats_ = 0;
    connections_served_ = 0;
  }
  // SetMode locks mutex_ itself, so it is called only after the scope above releases it; one
  // thread taking a std::mutex twice would deadlock.
  SetMode("normal");
}

void ReportService::AcceptLoop() {
  while (!stopping_) {
    // Finished connections are joined here, so threads do not pile up.
    connections_.remove_if([](Connection& c) {
      if (!c.done) return false;
      c.thread.join();
      return true;
    });
    // A mode change is picked up within one poll time-out, or at once when Wake has written to the
    // pipe.
    const bool down = mode() == "down";
    if (down && listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
    } else if (!down && listen_fd_ < 0) {
      std::string error;
      if (!Listen(&error)) std::cerr << "vantrel-testbed: " << error << "\n";
    }
    {
      std::lock_guard lock(mutex_);
      listening_ = listen_fd_ >= 0;
    }
    listener_changed_.notify_all();
    pollfd polls[2] = {{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const int count = listen_fd_ >= 0 ? 2 : 1;
    const int rc = ::poll(polls, count, listen_fd_ >= 0 ? 1000 : 200);
    if (rc < 0 && errno != EINTR) break;
    if (polls[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    if (count == 2 && (polls[1].revents & POLLIN)) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        ++connections_served_;
      }
      Connection& connection = connections_.emplace_back();
      // The thread owns fd and closes it after Serve. Setting done last lets a later pass of the
      // loop join it.
      connection.thread = std::thread([this, fd, &connection] {
        Serve(fd);
        ::close(fd);
        connection.done = true;
      });
    }
  }
}

bool ReportService::WaitReadable(int fd, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!stopping_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Polls in slices of at most 100 ms, so Stop is noticed within about that time even during the
    // 10 s read wait.
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0) return true;
  }
  return false;
}

void ReportService::Serve(int fd) {
  // The frame: its first two bytes give the whole length.
  std::string frame;
  // expected stays 0 until two bytes are in. A length field of 0 also leaves it 0, and reading
  // then goes on until the client closes or stays quiet for kReadTimeoutMs.
  std::size_t expected = 0;
  char buffer[4096];
  for (;;) {
    if (!WaitReadable(fd, kReadTimeoutMs)) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    frame.append(buffer, static_cast<std::size_t>(n));
    if (expected == 0 && frame.size() >= 2) {
      expected = (static_cast<std::uint8_t>(frame[0]) << 8) | static_cast<std::uint8_t>(frame[1]);
    }
    // With a length of 300, reading stops once 300 or more bytes are in. Any surplus stays in
    // frame, and DecodeReportRequest then refuses the mismatched size.
    if (expected != 0 && frame.size() >= expected) break;
  }
  if (frame.empty()) return;  // connected and left without a word
  // The mode is read once, so events are recorded with, and answered by, the mode in force when
  // the request was complete. Held modes end once the mode moves off this value.
  const std::string answering = mode();
  std::string error;
  const auto request = DecodeReportRequest(frame, *key_, &error);
  if (!request) {
    RecordError(error);
  } else {
    for (const brevox::EventRecord& event : request->package.events) {
      const auto log_id = event.params.find("log_id");
      Record({{"event", event.event_code}, {"params", event.params}, {"event_time", event.event_time},
              {"app_key", request->package.app_key}, {"answer", answering}},
             log_id == event.params.end() ? std::string() : log_id->second, answering == "normal");
    }
  }

  // Holds while the mode stays, the service runs and the client waits; what the client
  // sees is its own time-out.
  const bool shut_its_side =
      (answering == "hang" || answering == "stall" || answering == "trickle") && ShutItsSide(fd);
  const auto hold = [&] {
    while (!stopping_ && mode() == answering && !ClientLeft(fd, 50, shut_its_side)) {
    }
  };
  if (answering == "hang") return hold();
  if (answering == "stall" || answering == "trickle") {
    // A request that could not be decoded has no session key, so the answer is empty. Stall and
    // trickle then send nothing before holding or shutting down.
    const std::string answer = request ? BuildReportAnswer(request->session_key, 0) : std::string();
    if (answering == "stall") {
      // The frame's length and nothing more.
      SendAll(fd, std::string_view(answer).substr(0, 2));
      return hold();
    }
    // A byte a second, as long as the mode stays.
    for (std::size_t i = 0; i < answer.size() && SendAll(fd, answer.substr(i, 1)); ++i) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!stopping_ && mode() == answering && std::chrono::steady_clock::now() < next &&
             !ClientLeft(fd, 50, shut_its_side)) {
      }
      // A zero time-out checks once more for a client that left during the last wait, before the
      // next byte is sent.
      if (stopping_ || mode() != answering || ClientLeft(fd, 0, shut_its_side)) return;
    }
    ::shutdown(fd, SHUT_WR);
    return;
  }
  if (answering == "reset") {
    // Linger on with a zero time makes the close after Serve send a reset instead of a FIN.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return;
  }
  if (answering == "garbage") {
    SendAll(fd, "\x01\x02this is not a report answer\r\n");
  } else if ((answering == "normal" || answering == "reject") && request) {
    SendAll(fd, BuildReportAnswer(request->session_key, answering == "normal" ? 0 : -1));
  }
  // "empty", or a request that could not be read: close without a word.
  ::shutdown(fd, SHUT_WR);
}

void ReportService::Record(const json& event, const std::string& log_id, bool acknowledged) {
  std::lock_guard lock(mutex_);
  // An empty log_id is never checked or remembered, so such events are always kept.
  if (!log_id.empty()) {
    if (acknowledged_.count(log_id)) {
      ++repeats_;
      return;
    }
    // Example: log_id A answered "reject" is kept but not remembered. Sent again under "normal",
    // it is kept a second time and remembered, and a third copy only bumps repeats_.
    if (acknowledged) acknowledged_.insert(log_id);
  }
  events_.push_back(event);
  if (record_.is_open()) {
    json line = event;
    line.erase("app_key");  // a key of the product; the record file may be shown around
    // Invalid UTF-8 in a value is replaced rather than throwing. Each line is flushed, so the file
    // can be read while the service runs.
    record_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    record_.flush();
  }
}

void ReportService::RecordError(const std::string& error) {
  std::lock_guard lock(mutex_);
  errors_.push_back(error);
  std::cerr << "vantrel-testbed: report request not readable: " << error << "\n";
}

}  // namespace testbed
