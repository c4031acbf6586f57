#pragma once
// One request per TCP connection: connect within the time-out, send the frame, close the
// sending side, read the reply until the service closes the connection.

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/unique_fd.h"
#include "report/uploader.h"

namespace brevox {

// While the transport runs its time-outs are long; while it stops, short.
inline constexpr std::chrono::milliseconds kRunningTimeout{3000};
inline constexpr std::chrono::milliseconds kStoppingTimeout{500};

// A reply never needs more than a frame holds; more is cut off and left to the decoder.
inline constexpr std::size_t kMaxReplyBytes = 65535;

// A connected socket to the first of `addresses`, in resolver order, that accepts: each
// gets at most `timeout`, all together no later than `deadline`. Invalid when none does.
platform::UniqueFd ConnectFirstReachable(const addrinfo* addresses, std::chrono::milliseconds timeout,
                                         std::chrono::steady_clock::time_point deadline);

class TcpUploader : public Uploader {
 public:
  // `timeout` is asked at the start of every upload; it bounds the connect and each send
  // or receive, and four of it bound the whole exchange.
  explicit TcpUploader(std::function<std::chrono::milliseconds()> timeout);

  bool upload(const std::string& host, std::uint16_t port, const std::string& request,
              std::string& response) override;

 private:
  std::function<std::chrono::milliseconds()> timeout_;
};

}  // namespace brevox
