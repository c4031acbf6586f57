#pragma once
// The process's IPC endpoint: its own client type, a receive loop on its own thread,
// three receive filters, handler tables for messages and for queries, sends with
// delivery statistics, and the ready mutex that tells peers it is listening.
//
// Received packets are checked against the kernel's word on their sender first: a packet
// from another user who is not root is dropped before it is read, and one whose
// "from_process_id" is not the real sender right after it is decoded. Handlers and query
// answers run on a small pool that keeps each sender's order (ipc_handler_threads.h).
// The log lines about dropped messages are rate-limited: at most kIpcDropLinesPerPeriod
// in each kIpcDropLinePeriod, the rest counted in the next line that goes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/base/ipc_packet.h"
#include "common/base/ipc_statistics.h"

namespace base {

// How long the loop waits for a message before it looks at the stopped flag again, and
// how long Stop waits for the loop. Peers rely on these; never scaled.
inline constexpr std::chrono::milliseconds kIpcReceiveWait{2000};
inline constexpr std::chrono::milliseconds kIpcStopWait{4000};

inline constexpr std::size_t kIpcDropLinesPerPeriod = 20;
inline constexpr std::chrono::seconds kIpcDropLinePeriod{10};

class IpcEndpoint {
 public:
  // Takes the packet; the result is not used.
  using Handler = std::function<bool(const IpcPacket&)>;
  // Takes the query's data; the answer goes back as is.
  using Responder = std::function<IpcJson(const IpcJson&)>;
  // Sees each packet that passed the filters, on the receive thread, in arrival order.
  using Observer = std::function<void(const IpcPacket&)>;

  // The endpoint of the installer process.
  static IpcEndpoint& Process();

  IpcEndpoint();
  ~IpcEndpoint();  // stops
  IpcEndpoint(const IpcEndpoint&) = delete;
  IpcEndpoint& operator=(const IpcEndpoint&) = delete;

  // Once: takes the client type, starts receiving (not for "UNKNOWN") and creates the
  // ready mutex. False when already started or stopped.
  bool Start(int client_type);
  // Once: stops the loop (waiting at most kIpcStopWait for it and the running handlers;
  // handlers that have not started by then are dropped),
  // releases the ready mutex and saves the statistics.
  void Stop();
  bool Stopped() const;
  int ClientType() const;
  // Whether Stop saves the statistics in the registry (on by default).
  void SetSaveStatistics(bool save);
  void SetObserver(Observer observer);

  // False when the id has a handler (responder) already.
  bool RegisterHandler(int msg_id, Handler handler);
  bool RegisterResponder(int query_id, Responder responder);

  // from = own client type, uac = own elevation, a fresh unique_id, from_process_id = own
  // pid, to_process_id = 0.
  IpcPacket NewPacket(int to, int msg_id, IpcJson data, bool handle_self_ipc) const;
  // `global`: true global, false local, absent by the rule of SendNamespace. False for an
  // unknown target, a stopped endpoint, a target not ready, or no receiver.
  bool Send(IpcPacket packet, std::optional<bool> global = std::nullopt);

  IpcSendTable SendStatistics() const;
  IpcRecvTable RecvStatistics() const;

  struct State;  // shared with the receive loop and handler threads

 private:
  std::shared_ptr<State> state_;
  std::mutex lifecycle_mutex_;  // Start and Stop
  bool started_ = false;
  bool stop_done_ = false;
  bool save_statistics_ = true;
  std::string ready_mutex_;
  bool holds_ready_mutex_ = false;
  std::thread loop_;
};

}  // namespace base
