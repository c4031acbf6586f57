#pragma once
// How one request reaches the report service. The configuration's upload mode picks the
// uploader: 1 is TCP (report/tcp_uploader.h), anything else HTTP (report/http_uploader.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brevox {

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Sends `request` to host:port and collects the whole reply in `response`; false when
  // the exchange failed (nothing reached the service, or the reply broke off).
  virtual bool upload(const std::string& host, std::uint16_t port, const std::string& request,
                      std::string& response) = 0;
};

}  // namespace brevox
