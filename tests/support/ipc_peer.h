#pragma once
// IPC peers as real processes, spoken through vantrel-machine: a listener of one client
// type whose packets the test reads back, and single sends. The test target defines
// VANTREL_MACHINE_BIN.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/ipc_client_types.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/wait_for.h"

namespace support {

// Exit code of `vantrel-machine ipc send TYPE JSON`.
inline int IpcSend(int type, const std::string& json) {
  return RunProgram(VANTREL_MACHINE_BIN, {"ipc", "send", std::to_string(type), json}, true);
}

// True once the ready mutex of the client type exists in this process's namespace.
inline bool IpcReady(int type) {
  return platform::NamedMutexExists(base::ReadyMutexName(base::ClientTypeName(type), platform::IsTokenElevated()));
}

// `vantrel-machine ipc listen TYPE` for the life of the object (or `seconds`).
class IpcListener {
 public:
  IpcListener(int type, const std::filesystem::path& output, int seconds = 120) : type_(type), output_(output) {
    pid_ = StartProgram(VANTREL_MACHINE_BIN, {"ipc", "listen", std::to_string(type), "--seconds", std::to_string(seconds)},
                        false, output_);
  }
  ~IpcListener() { Stop(); }
  IpcListener(const IpcListener&) = delete;
  IpcListener& operator=(const IpcListener&) = delete;

  // The listener runs and holds its ready mutex.
  bool WaitReady() const { return pid_ > 0 && WaitFor([this] { return IpcReady(type_); }); }

  // Every packet printed so far.
  std::vector<nlohmann::ordered_json> Packets() const {
    std::vector<nlohmann::ordered_json> packets;
    for (const auto& line : ReadLines(output_)) {
      auto json = nlohmann::ordered_json::parse(line, nullptr, false);
      if (!json.is_discarded()) packets.push_back(std::move(json));
    }
    return packets;
  }

  // Waits until at least `count` packets were printed.
  bool WaitPackets(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
    return WaitFor([&] { return Packets().size() >= count; }, limit);
  }

  // Ends the listener (SIGTERM); its exit code.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const int code = WaitExit(pid_);
    pid_ = -1;
    return code;
  }

 private:
  int type_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

}  // namespace support
