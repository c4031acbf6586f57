#pragma once
// Addresses on this machine where nothing listens, for requests that must fail to connect.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace support {

// A loopback port that was free a moment ago (bound to port 0, read, closed); 0 on failure.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// "http://127.0.0.1:<free port>" followed by `path`.
inline std::string DeadUrl(const std::string& path = "") {
  return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + path;
}

}  // namespace support
