#pragma once
// Shared pieces of the endpoint tests: a fresh prefix with a captured log, and a handler
// that records what it was given.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/ipc_endpoint.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_prefix.h"

namespace ipctest {

// Records the packets of one message id.
class PacketRecorder {
 public:
  base::IpcEndpoint::Handler Handler() {
    return [this](const base::IpcPacket& packet) {
      {
        std::lock_guard lock(mutex_);
        packets_.push_back(packet);
      }
      cv_.notify_all();
      return true;
    };
  }
  bool WaitCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return packets_.size() >= count; });
  }
  std::vector<base::IpcPacket> Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  // Data of every packet, as compact JSON texts.
  std::vector<std::string> DataTexts() {
    std::vector<std::string> texts;
    for (const auto& packet : Packets()) texts.push_back(packet.data.dump());
    return texts;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<base::IpcPacket> packets_;
};

class EndpointFixture : public ::testing::Test {
 protected:
  EndpointFixture() : log_(prefix_.root() / "log") {}

  // Log lines since the last call, joined.
  std::string LogText() {
    std::string text;
    for (const auto& line : log_.Drain()) text += line + "\n";
    return text;
  }

  support::TempPrefix prefix_;
  support::LogCapture log_;
};

}  // namespace ipctest
