#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testbed/server/backend_answers.h"
#include "testbed/server/faults.h"
#include "testbed/server/request_log.h"
#include "testbed/server/shutdown.h"
#include "testbed/server/uploads.h"
#include "testbed/report_service/report_service.h"

namespace testbed {

struct ServerOptions {
  std::filesystem::path root;                         // static files
  std::filesystem::path work_dir;                     // uploads are kept here
  std::optional<std::filesystem::path> record_file;  // one JSON line per request
  int port = 0;                                       // 0: the system picks one
  // The download engine runs up to 100 ranges at once, each on its own connection, and
  // httplib gives every connection a thread for its whole life; threads start as needed.
  int threads = 256;
  // The report service beside the backend, when wanted.
  std::optional<ReportServiceOptions> report;
};

// The server: static files with ranges, backend answers, the upload sink, faults,
// recording and the control API, on 127.0.0.1; optionally the report service beside it.
class TestbedServer {
 public:
  explicit TestbedServer(ServerOptions options);
  ~TestbedServer();
  TestbedServer(const TestbedServer&) = delete;
  TestbedServer& operator=(const TestbedServer&) = delete;

  // Binds and starts serving on a thread of its own; false with *error on failure.
  bool Start(std::string* error);
  int port() const { return port_; }
  // Stops accepting and ends every deliberate wait; connections finish on their own.
  void BeginStop();
  // Waits up to `grace` for every connection to end, then joins the serving thread.
  // False when they did not end in time (the thread is then still running).
  bool WaitStopped(std::chrono::milliseconds grace);

  // Scenario: {"answers": {path: answer}, "faults": [{"path": p, ...}] or {p: fault|[...]}}.
  // Replaces answers and faults as a whole; nothing changes when it is invalid.
  bool ApplyScenario(const nlohmann::json& scenario, std::string* error);
  bool AddFault(const nlohmann::json& fault, std::string* error);
  bool SetAnswer(const nlohmann::json& answer, std::string* error);
  void Reset();

  const std::filesystem::path& root() const { return options_.root; }
  RequestLog& log() { return log_; }
  // Null unless the report service was asked for.
  ReportService* report() { return report_.get(); }
  UploadStore& uploads() { return uploads_; }

 private:
  class Http;
  void Handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader);
  void HandleServed(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader* reader);
  void OnLogged(const httplib::Request& req, const httplib::Response& res);

  ServerOptions options_;
  std::unique_ptr<Http> http_;
  std::thread serving_;
  std::mutex serving_mutex_;
  std::condition_variable serving_cv_;
  bool serving_done_ = false;
  int port_ = 0;
  Shutdown shutdown_;
  FaultTable faults_;
  AnswerTable answers_;
  RequestLog log_;
  UploadStore uploads_;
  std::unique_ptr<ReportService> report_;
};

}  // namespace testbed
