#pragma once
// A one-request HTTP server on loopback that keeps the request exactly as it arrived
// (header lines in their order), for checks the testbed cannot make: it records headers
// by name only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace support {

class RawHttpCapture {
 public:
  // Answers the first request with `response` (a whole HTTP response) and closes.
  explicit RawHttpCapture(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawHttpCapture() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  RawHttpCapture(const RawHttpCapture&) = delete;
  RawHttpCapture& operator=(const RawHttpCapture&) = delete;

  // "http://127.0.0.1:<port>"; empty when the listener could not be set up.
  std::string Url() const { return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_); }

  // The request as received (waits for the server to finish, at most its time limit).
  const std::string& Request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

  // The header lines of the request, in order, without the request line.
  std::vector<std::string> HeaderLines() {
    const std::string& raw = Request();
    std::vector<std::string> lines;
    std::size_t at = raw.find("\r\n");
    while (at != std::string::npos) {
      const std::size_t next = raw.find("\r\n", at + 2);
      if (next == std::string::npos || next == at + 2) break;
      lines.push_back(raw.substr(at + 2, next - at - 2));
      at = next;
    }
    return lines;
  }

  // The body after the header block.
  std::string Body() {
    const std::string& raw = Request();
    const std::size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
  }

 private:
  static constexpr int kWaitMs = 10000;

  void Serve() {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, kWaitMs) != 1) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
      const std::size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos && request_.size() >= end + 4 + ContentLength(request_.substr(0, end))) break;
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, kWaitMs) != 1) break;
      const ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t sent = 0;
    while (sent < response_.size()) {
      const ssize_t n = ::write(fd, response_.data() + sent, response_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  static std::size_t ContentLength(const std::string& head) {
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      const std::size_t at = head.find(name);
      if (at != std::string::npos) return std::strtoul(head.c_str() + at + std::string(name).size(), nullptr, 10);
    }
    return 0;
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

// A 200 answer with a JSON body and a Content-Length.
inline std::string JsonHttpResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace support
