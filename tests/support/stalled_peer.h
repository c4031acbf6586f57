#pragma once
// A raw HTTP peer on loopback that misbehaves on purpose, for the exchanges that must not
// wait on it without end: it accepts every connection and reads what comes, then never
// answers, answers its headers and holds the body, or trickles the body a byte at a time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace support {

class StalledPeer {
 public:
  enum class Mode {
    kSilent,           // reads, never answers
    kHeadersThenHold,  // a 200 with a Content-Length, then no body byte
    kTrickle,          // the same 200, its body one byte per `gap`
    kNeverAccepts,     // its queue is full: a connection is never made
  };

  static constexpr std::size_t kBodyLength = 16;

  explicit StalledPeer(Mode mode, std::chrono::milliseconds gap = std::chrono::milliseconds(100))
      : mode_(mode), gap_(gap) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, mode == Mode::kNeverAccepts ? 0 : 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (mode == Mode::kNeverAccepts) {
      // A listener nobody accepts on takes a connection or two; later handshakes get no
      // answer at all.
      for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers_.push_back(filler);
      }
      ::usleep(100000);
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~StalledPeer() {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!::write(wake_[1], &byte, 1);
      thread_.join();
    }
    for (int fd : fillers_) ::close(fd);
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  // "http://127.0.0.1:<port><path>"; empty when the listener could not be set up.
  std::string Url(const std::string& path = "/") const {
    return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }

  static std::string Head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBodyLength) +
           "\r\n\r\n";
  }

 private:
  struct Peer {
    int fd;
    std::string request;
    bool answered = false;
    std::size_t body_sent = 0;
    std::chrono::steady_clock::time_point next_byte;
  };

  void Serve() {
    std::vector<Peer> peers;
    char buffer[65536];
    for (;;) {
      std::vector<pollfd> waits{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Peer& peer : peers) waits.push_back({peer.fd, POLLIN, 0});
      if (::poll(waits.data(), waits.size(), 20) < 0) continue;
      if (waits[0].revents != 0) break;
      if (waits[1].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          peers.push_back({fd, {}, false, 0, {}});
          ++connections_;
        }
      }
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < peers.size(); ++i) {
        Peer& peer = peers[i];
        if (i + 2 < waits.size() && (waits[i + 2].revents & POLLIN)) {
          const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            // The client gave up: its socket goes.
            ::close(peer.fd);
            peer.fd = -1;
            continue;
          }
          if (n > 0 && peer.request.size() < 65536) peer.request.append(buffer, static_cast<std::size_t>(n));
        }
        if (mode_ == Mode::kSilent || peer.answered || peer.request.find("\r\n\r\n") == std::string::npos) continue;
        const std::string head = Head();
        (void)!::send(peer.fd, head.data(), head.size(), MSG_NOSIGNAL);
        peer.answered = true;
        peer.next_byte = now + gap_;
      }
      std::erase_if(peers, [](const Peer& peer) { return peer.fd < 0; });
      if (mode_ != Mode::kTrickle) continue;
      for (Peer& peer : peers) {
        if (!peer.answered || peer.body_sent >= kBodyLength || now < peer.next_byte) continue;
        const char byte = ' ';
        if (::send(peer.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++peer.body_sent;
        peer.next_byte = now + gap_;
      }
    }
    for (const Peer& peer : peers) ::close(peer.fd);
  }

  Mode mode_;
  std::chrono::milliseconds gap_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::vector<int> fillers_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace support
