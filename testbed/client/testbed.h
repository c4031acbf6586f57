#pragma once

// Starts the local testbed server (vantrel-testbed) for a test and steers it through
// its control API: answers of the backend paths, faults, recorded requests, uploads and
// files served for download, and the report service with the events it decoded.
//
// Faults (SetFault, or "faults" in a scenario) apply to one exact path, query ignored.
// A fault object may combine: "status" (+ "body"), "empty_body", "bad_json",
// "delay_ms", "reset_after_bytes", "stall_after_bytes" + "stall_ms" (+ "stall_then":
// "continue" | "close"), "rate_bytes_per_sec", "redirect" (+ "redirect_status"),
// "no_range" (true, or "none" to also send "Accept-Ranges: none"), "head_status",
// "wrong_length", "huge_body_bytes", "unsized" (true: no Content-Length, the body sent
// chunked), "range_shift" (a 206 answer carries the bytes this much further on, with a
// Content-Range saying so); limited by "method" and "times". The faults of one
// path are used in the order they were set: a request takes the first whose method
// matches, and a fault with "times" is used up after that many requests.
//
// The faults of a hostile network:
//   {"hold": "before_headers"}  the request is read, then not a byte of the answer, not
//                               even its status line (recorded with status 0)
//   {"hold": "after_headers"}   status line and headers, then not a byte of the body (an
//                               empty answer is sent chunked, so it has a body to wait for)
//   {"rate_bytes_per_sec": 1}   the body trickles, a byte a second
//   {"reset_after_bytes": N, "rst": true}  N body bytes, then a TCP reset (RST); without
//                               "rst" the connection is closed (FIN); "rst" also makes
//                               "stall_then": "close" a reset
// Every wait of a fault (hold, delay, stall, slow body) ends when the client closes its
// end, when the fault's path is cleared (ClearFaults, Reset, a new scenario) or when the
// server stops; a hold then closes the connection without another byte. A held
// connection keeps one server thread, never the others from being served.
//
// Answers (SetAnswer, or "answers" in a scenario): {"status": 200, "body": <JSON, or a
// string sent as is>, "body_file": <file under the root, or absolute>, "headers": {...}}.
// An answer applies to every method on its path and wins over a static file. The
// backend paths answer 404 with an empty body until configured; the upload sink
// "/upload/callback_log" keeps every multipart upload and answers as the backend does:
// 200 for an upload with a non-empty "remote_path" and a "file" part, 400 otherwise,
// unless an answer is configured. Its failures come from faults ("status", "delay_ms",
// "wrong_length" with an empty body for a connection cut before the answer ends).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace testbed {

struct StartOptions {
  std::filesystem::path root;                          // served as static files
  std::optional<std::filesystem::path> scenario_file;  // loaded before serving
  std::optional<std::filesystem::path> record_file;    // one JSON line per request
  bool report_service = false;                         // also run the report service
  std::optional<std::filesystem::path> report_record_file;  // one JSON line per event
  int threads = 0;  // the server's most connection threads (--threads), 0 for its default
};

class Testbed {
 public:
  // Starts vantrel-testbed as a child process on a free port, serving `root` (a temp
  // folder of the test's); nullptr (with *error) when it cannot start.
  static std::unique_ptr<Testbed> Start(const std::filesystem::path& root,
                                        std::string* error = nullptr);
  static std::unique_ptr<Testbed> Start(const StartOptions& options,
                                        std::string* error = nullptr);
  // SIGTERM and wait (SIGKILL if it does not end); never leaves the child behind. What
  // the server wrote to stderr, and an unclean end, are copied to this process's stderr.
  ~Testbed();
  // Stops the server now (SIGTERM, as the destructor); what it wrote to stderr and how it
  // ended when that was not clean, empty for a clean stop. Later control calls fail.
  std::string Stop();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(std::string_view path) const;

  // Replaces answers and faults as a whole.
  bool SetScenario(const nlohmann::json& scenario);
  // Adds a fault for `path` after those already set for it.
  bool SetFault(const std::string& path, const nlohmann::json& fault);
  bool ClearFaults(const std::string& path);
  bool SetAnswer(const std::string& path, const nlohmann::json& answer);
  // Writes a file under the root (atomically: a download in flight keeps the old one).
  bool PutFile(const std::string& path, std::string_view content);
  bool DeleteFile(const std::string& path);
  // Clears faults, answers, recorded requests and uploads.
  bool Reset();
  // Every request served except control calls, in arrival order: objects with
  // "method", "path", "query", "headers" (object, names as sent), "body" (text, or
  // base64 with "body_base64": true; null with "multipart": true for a multipart
  // body), "status", "bytes_sent". Null when the server cannot be asked.
  nlohmann::json Requests();
  // Every multipart upload: {"path", "query", "parts": [{"name", "filename",
  // "content_type", "size", "content" (or base64 with "content_base64": true),
  // "saved_as"}]}. Null when the server cannot be asked.
  nlohmann::json Uploads();

  // The report service (StartOptions::report_service), 0 when it does not run.
  int report_port() const { return report_port_; }
  // "127.0.0.1:<report port>", for VANTREL_REPORT_SERVICE.
  std::string ReportServiceAddress() const;
  // The service's public key (PEM), for VANTREL_RSA_PUBLIC_KEY; empty when unavailable.
  std::string ReportPublicKey();
  // "normal", "reject", "garbage", "empty", "hang", "stall", "trickle", "reset" or
  // "down" (see
  // testbed/report_service/report_service.h).
  bool SetReportMode(const std::string& mode);
  // {"port", "mode", "events", "errors", "connections"}; null when it cannot be asked.
  nlohmann::json ReportStatus();
  // The decoded events so far: {"event", "params", "event_time", "app_key", "answer"}.
  nlohmann::json ReportEvents();

  // The last control call's failure, for test messages.
  const std::string& last_error() const { return last_error_; }

 private:
  Testbed(pid_t pid, int port, int err_fd) : pid_(pid), port_(port), err_fd_(err_fd) {}
  bool Post(const std::string& command, const nlohmann::json& body);
  nlohmann::json GetJson(const std::string& command);

  pid_t pid_;
  int port_;
  int err_fd_;  // the server's stderr, an unlinked temporary file
  int report_port_ = 0;
  bool stopped_ = false;
  std::string last_error_;
};

// Path of the built vantrel-testbed binary.
std::filesystem::path TestbedBinary();

}  // namespace testbed
