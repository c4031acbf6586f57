#pragma once
// The testbed's report service: a TCP server on 127.0.0.1 that reads each framed report
// request with its private key, keeps the decoded events (and writes them as JSON lines
// to a record file), and answers as the real service does, or fails on purpose:
//
//   "normal"   answer result 0
//   "reject"   answer result -1 (the client sends the event again)
//   "garbage"  answer bytes that are no reply at all (the client counts it delivered)
//   "empty"    close without answering (delivered too)
//   "hang"     read the request, answer nothing and keep the connection open
//   "stall"    read the request, send the first two bytes of the answer (its length), hold
//   "trickle"  read the request, send the answer a byte a second
//   "reset"    read the request, then reset the connection (the client's receive fails)
//   "down"     stop listening: connections are refused until another mode is set
//
// A held connection (hang, stall, trickle) ends when the client closes its end, the mode
// changes or the service stops. Every event read is kept with the mode that answered it,
// under "answer".
//
// Delivery is at least once: a client killed between the answer and forgetting the event
// sends it again. So, as the real service, it drops repeats by "log_id": an event whose
// log_id was already answered with result 0 ("normal") is answered by the mode as usual,
// counted under "repeats" and not kept again.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "testbed/report_service/service_key.h"

namespace testbed {

struct ReportServiceOptions {
  int port = 0;                                       // 0: the system picks one
  std::optional<std::filesystem::path> record_file;  // one JSON line per decoded event
};

class ReportService {
 public:
  explicit ReportService(ReportServiceOptions options);
  ~ReportService();
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  // Makes the key, binds and starts serving; false with *error on failure.
  bool Start(std::string* error);
  // Ends every connection (hung ones too) and joins all threads.
  void Stop();

  int port() const { return port_; }
  const std::string& public_pem() const { return key_->public_pem(); }

  static bool IsMode(std::string_view mode);
  // False for an unknown mode. Returns once the listener follows the mode: after
  // "down" connections are refused, after any other mode they are accepted.
  bool SetMode(const std::string& mode);
  std::string mode() const;

  // {"port", "mode", "events": [...], "errors": [...], "repeats", "connections"}. An event is
  // {"event", "params", "event_time", "app_key", "answer"}; an error is the text of a
  // request that could not be read.
  nlohmann::json Status() const;
  // Forgets events and errors and goes back to "normal".
  void Reset();

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  bool Listen(std::string* error);
  void AcceptLoop();
  void Serve(int fd);
  // Waits until `fd` is readable; false on stop or time-out.
  bool WaitReadable(int fd, int timeout_ms);
  // Keeps the event unless it repeats one already answered with result 0; `acknowledged`:
  // this one is.
  void Record(const nlohmann::json& event, const std::string& log_id, bool acknowledged);
  void RecordError(const std::string& error);
  void Wake();

  ReportServiceOptions options_;
  std::unique_ptr<ServiceKey> key_;
  // Rebound by the accept thread after a "down" spell, read by the control thread.
  std::atomic<int> port_{0};
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::list<Connection> connections_;  // touched by the accept thread and Stop only

  mutable std::mutex mutex_;
  std::condition_variable listener_changed_;
  bool listening_ = false;  // what the accept thread last made of the mode
  std::string mode_ = "normal";
  nlohmann::json events_ = nlohmann::json::array();
  nlohmann::json errors_ = nlohmann::json::array();
  std::set<std::string> acknowledged_;  // log_ids answered with result 0
  long repeats_ = 0;
  long connections_served_ = 0;
  std::ofstream record_;
};

}  // namespace testbed
