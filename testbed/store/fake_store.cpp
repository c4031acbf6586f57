// A stand-in for the store, "VantrelStore.exe": while it runs it holds its ready mutex and
// listens as client type 10001 (StoreMain), records every URL it is given, and sends
// app install states (50001) and install controls (50002) when asked to.
//
//   VantrelStore.exe [--from X] [--pseudo-protocol URL] [--silent ""] ...
//
// VANTREL_STORE_RECORD  file that gets one JSON line per request:
//                         {"via":"cmdline","url":URL,"args":[...]} at start, when a URL
//                         was given, and {"via":"ipc","msg_id":N,"url":URL,"data":...}
//                         for each message received ("url" only for message 10003)
// VANTREL_STORE_SECONDS how long it runs (default 30); SIGTERM ends it earlier
//
// Requests, as IPC messages to client type 10001 from any process of this user:
//   90001 {"to": TYPE, "msg_id": ID, "data": ..., "global": bool (optional)}
//         sends that message as the store (the namespace by its elevation unless given)
//   90002 ends the store

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/ipc_client_types.h"
#include "common/base/ipc_endpoint.h"
#include "platform/process.h"

namespace {

constexpr int kMsgStoreRequest = 10003;
constexpr int kMsgSendRequest = 90001;
constexpr int kMsgExit = 90002;

std::mutex record_mutex;

void Record(const nlohmann::ordered_json& line) {
  const char* path = std::getenv("VANTREL_STORE_RECORD");
  if (!path || !*path) return;
  std::lock_guard lock(record_mutex);
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--pseudo-protocol") {
      Record({{"via", "cmdline"}, {"url", args[i + 1]}, {"args", args}});
      break;
    }
  }

  base::IpcEndpoint endpoint;
  endpoint.SetSaveStatistics(false);
  const pid_t self = getpid();
  endpoint.SetObserver([](const base::IpcPacket& packet) {
    nlohmann::ordered_json line{{"via", "ipc"}, {"msg_id", packet.msg_id}};
    if (packet.msg_id == kMsgStoreRequest && packet.data.is_object() && packet.data.contains("content")) {
      line["url"] = packet.data["content"];
    }
    line["data"] = packet.data;
    Record(line);
  });
  endpoint.RegisterHandler(kMsgSendRequest, [&endpoint](const base::IpcPacket& packet) {
    const auto& request = packet.data;
    if (!request.is_object() || !request.contains("to") || !request["to"].is_number_integer() ||
        !request.contains("msg_id") || !request["msg_id"].is_number_integer()) {
      std::fputs("VantrelStore.exe: send request needs \"to\" and \"msg_id\"\n", stderr);
      return false;
    }
    std::optional<bool> global;
    if (request.contains("global") && request["global"].is_boolean()) global = request["global"].get<bool>();
    else global = platform::IsTokenElevated();
    const auto data = request.contains("data") ? request["data"] : base::IpcJson();
    return endpoint.Send(endpoint.NewPacket(request["to"].get<int>(), request["msg_id"].get<int>(), data, false), global);
  });
  endpoint.RegisterHandler(kMsgExit, [self](const base::IpcPacket&) {
    kill(self, SIGTERM);
    return true;
  });
  endpoint.Start(base::kClientStoreMain);

  long seconds = 30;
  if (const char* text = std::getenv("VANTREL_STORE_SECONDS"); text && *text) seconds = std::strtol(text, nullptr, 10);
  timespec wait{static_cast<time_t>(seconds > 0 ? seconds : 0), 0};
  while (sigtimedwait(&stop_signals, nullptr, &wait) < 0 && errno == EINTR) {
  }
  endpoint.Stop();
  return 0;
}
