#include "testbed/server/testbed_server.h"

#include <sys/socket.h>

#include <algorithm>

#include "testbed/server/client_connection.h"
#include "testbed/server/control_api.h"
#include "testbed/server/growing_thread_pool.h"
#include "testbed/server/request_body.h"
#include "testbed/server/static_files.h"

namespace testbed {

using nlohmann::json;

// httplib's server with access to its listening socket, to widen the accept backlog:
// the download engine connects its ranges all at once.
class TestbedServer::Http : public httplib::Server {
 public:
  // Calls listen again on the already bound socket with SOMAXCONN to raise its backlog; returns
  // false while no socket exists.
  bool WidenBacklog() {
    int fd = svr_sock_;
    return fd >= 0 && ::listen(fd, SOMAXCONN) == 0;
  }
};

namespace {

// The request being served on this thread, so the logger (called by httplib after the
// body went out) can complete its record.
thread_local std::shared_ptr<RequestEntry> current_entry;

// This is a prefix test: rfind from position 0 can match only at the start.
bool IsControl(const std::string& path) { return path.rfind(kControlPrefix, 0) == 0; }

std::vector<std::pair<std::string, std::string>> SentHeaders(const httplib::Request& req) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : req.headers) {
    // httplib adds the peer's address as pseudo headers; they were never sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    out.emplace_back(name, value);
  }
  return out;
}

// A string body goes out as its text; any other JSON value goes out as compact JSON.
std::string BodyText(const json& body) {
  return body.is_string() ? body.get<std::string>() : body.dump();
}

// The answer a fault puts in place of the normal one, if any.
std::optional<Reply> FaultReply(const Fault& fault, const std::string& method) {
  // Checks run in a fixed order and the first that applies wins. A fault with both redirect and
  // status answers with the redirect, and head_status replaces only HEAD answers.
  if (fault.head_status && method == "HEAD") return Reply::Empty(*fault.head_status);
  if (fault.redirect) {
    Reply r = Reply::Empty(fault.redirect_status);
    r.headers.emplace_back("Location", *fault.redirect);
    return r;
  }
  if (fault.status) {
    if (!fault.body) return Reply::Empty(*fault.status);
    return Reply::Text(*fault.status, BodyText(*fault.body),
                       fault.body->is_string() ? "text/plain; charset=utf-8"
                                               : "application/json");
  }
  if (fault.empty_body) return Reply::Empty(200);
  if (fault.bad_json) {
    // The body breaks off in the middle of a value, so it never parses as JSON.
    return Reply::Text(200, "{\"code\":0,\"data\":{\"version\":<not json", "application/json");
  }
  if (fault.huge_body_bytes) {
    Reply r;
    r.status = 200;
    r.content_type = "application/json";
    r.source = FillerBody(*fault.huge_body_bytes);
    // The length matches the filler size, so the full count is sent.
    r.length = *fault.huge_body_bytes;
    return r;
  }
  return std::nullopt;
}

}  // namespace

// Uploads are kept under work_dir/uploads.
TestbedServer::TestbedServer(ServerOptions options)
    : options_(std::move(options)),
      http_(std::make_unique<Http>()),
      uploads_(options_.work_dir / "uploads") {}

TestbedServer::~TestbedServer() {
  // Stops first so the join below can end; FlushRecord then writes the lines of requests that
  // never finished.
  BeginStop();
  if (serving_.joinable()) serving_.join();
  log_.FlushRecord();
}

bool TestbedServer::Start(std::string* error) {
  std::error_code ec;
  // The root is made canonical here because ResolveUnderRoot compares against a canonical root. A
  // missing root, or one that is not a directory, fails.
  auto root = std::filesystem::canonical(options_.root, ec);
  if (ec || !std::filesystem::is_directory(root)) {
    *error = "the root folder " + options_.root.string() + " does not exist";
    return false;
  }
  options_.root = root;
  if (options_.record_file && !log_.OpenRecordFile(*options_.record_file)) {
    *error = "cannot open the record file " + options_.record_file->string();
    return false;
  }

  if (options_.report) {
    report_ = std::make_unique<ReportService>(*options_.report);
    // A report service that cannot start fails the whole start, passing on its error.
    if (!report_->Start(error)) return false;
  }

  // Thread counts of zero or less become one.
  int threads = options_.threads > 0 ? options_.threads : 1;
  // httplib calls this factory to build its task queue; threads is the size handed to the pool.
  http_->new_task_queue = [threads] {
    return new GrowingThreadPool(static_cast<size_t>(threads));
  };
  // Short keep-alive so idle client connections do not hold up a stop; long write time-out
  // so a paused download is not cut by the server.
  http_->set_keep_alive_timeout(1);
  http_->set_keep_alive_max_count(1000);
  http_->set_read_timeout(30);
  http_->set_write_timeout(120);
  http_->set_tcp_nodelay(true);

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, nullptr);
  };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { Handle(req, res, &reader); };
  // Catch-all patterns send every path to Handle. POST, PUT, PATCH and DELETE get a ContentReader,
  // so their bodies are read by this code rather than buffered by httplib first.
  http_->Get(".*", plain);
  http_->Options(".*", plain);
  http_->Post(".*", with_body);
  http_->Put(".*", with_body);
  http_->Patch(".*", with_body);
  http_->Delete(".*", with_body);
  // httplib calls the logger after the response, on the same thread, which is what lets OnLogged
  // find current_entry.
  http_->set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { OnLogged(req, res); });

  // An explicit port is used as given, with -1 marking failure; port 0 lets bind_to_any_port
  // choose a port and return it.
  int port = options_.port > 0 ? (http_->bind_to_port("127.0.0.1", options_.port)
                                      ? options_.port
                                      : -1)
                               : http_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
    return false;
  }
  // A failure here is ignored and the default backlog stays.
  http_->WidenBacklog();
  port_ = port;
  // serving_done_ is set under the mutex after listen_after_bind returns, so WaitStopped can wait
  // with a time limit instead of joining.
  serving_ = std::thread([this] {
    http_->listen_after_bind();
    std::lock_guard lock(serving_mutex_);
    serving_done_ = true;
    serving_cv_.notify_all();
  });
  return true;
}

void TestbedServer::BeginStop() {
  shutdown_.Trigger();
  // Triggering shutdown first makes fault waits return so their connections can end. stop is
  // called only once the serving thread exists.
  if (serving_.joinable()) http_->stop();
  if (report_) report_->Stop();
}

bool TestbedServer::WaitStopped(std::chrono::milliseconds grace) {
  // A server that was never started counts as stopped.
  if (!serving_.joinable()) return true;
  {
    // listen_after_bind returns once every connection thread has ended.
    std::unique_lock lock(serving_mutex_);
    // On time-out the thread is left joinable, and the destructor joins it.
    if (!serving_cv_.wait_for(lock, grace, [this] { return serving_done_; })) return false;
  }
  serving_.join();
  return true;
}

bool TestbedServer::ApplyScenario(const json& scenario, std::string* error) {
  if (!scenario.is_object()) {
    *error = "a scenario must be a JSON object";
    return false;
  }
  // Everything is parsed into these lists first and installed only once the whole scenario is
  // valid, so a bad scenario changes nothing.
  std::vector<std::pair<std::string, Answer>> answers;
  std::vector<std::pair<std::string, Fault>> faults;
  for (const auto& item : scenario.items()) {
    if (item.key() == "answers") {
      if (!item.value().is_object()) {
        *error = "\"answers\" must map paths to answers";
        return false;
      }
      for (const auto& a : item.value().items()) {
        auto answer = ParseAnswer(a.value(), error);
        if (!answer) {
          *error = a.key() + ": " + *error;
          return false;
        }
        answers.emplace_back(a.key(), std::move(*answer));
      }
    } else if (item.key() == "faults") {
      auto add = [&](const std::string& path, const json& value) {
        auto fault = ParseFault(value, error);
        if (!fault) {
          *error = path + ": " + *error;
          return false;
        }
        faults.emplace_back(path, std::move(*fault));
        return true;
      };
      const json& f = item.value();
      // A list carries the path inside each fault. An object maps a path to one fault or a list of
      // faults, so {"/a": [f1, f2]} adds two faults for /a.
      if (f.is_array()) {
        for (const auto& one : f) {
          if (!one.is_object() || !one.contains("path") || !one["path"].is_string()) {
            *error = "each fault of the list needs a \"path\"";
            return false;
          }
          if (!add(one["path"].get<std::string>(), one)) return false;
        }
      } else if (f.is_object()) {
        for (const auto& p : f.items()) {
          if (p.value().is_array()) {
            for (const auto& one : p.value()) {
              if (!add(p.key(), one)) return false;
            }
          } else if (!add(p.key(), p.value())) {
            return false;
          }
        }
      } else {
        *error = "\"faults\" must be a list or an object";
        return false;
      }
    } else {
      *error = "unknown scenario key \"" + item.key() + "\"";
      return false;
    }
  }
  // Both tables are emptied before refilling, so paths absent from the scenario lose their answers
  // and faults.
  answers_.Clear();
  faults_.Clear();
  for (auto& [path, answer] : answers) answers_.Set(path, std::move(answer));
  for (auto& [path, fault] : faults) faults_.Add(path, std::move(fault));
  return true;
}

bool TestbedServer::AddFault(const json& fault, std::string* error) {
  if (!fault.is_object() || !fault.contains("path") || !fault["path"].is_string()) {
    *error = "a fault needs a \"path\"";
    return false;
  }
  std::string path = fault["path"].get<std::string>();
  // Only exactly {"path": p, "clear": true} clears the faults of p; a "clear" key next to other
  // keys is parsed as a fault.
  if (fault.size() == 2 && fault.contains("clear")) {
    if (fault["clear"] != true) {
      *error = "\"clear\" must be true";
      return false;
    }
    faults_.ClearPath(path);
    return true;
  }
  auto parsed = ParseFault(fault, error);
  if (!parsed) return false;
  faults_.Add(path, std::move(*parsed));
  return true;
}

bool TestbedServer::SetAnswer(const json& answer, std::string* error) {
  if (!answer.is_object() || !answer.contains("path") || !answer["path"].is_string()) {
    *error = "an answer needs a \"path\"";
    return false;
  }
  auto parsed = ParseAnswer(answer, error);
  if (!parsed) return false;
  answers_.Set(answer["path"].get<std::string>(), std::move(*parsed));
  return true;
}

void TestbedServer::Reset() {
  faults_.Clear();
  answers_.Clear();
  log_.Clear();
  uploads_.Clear();
  if (report_) report_->Reset();
}

void TestbedServer::Handle(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader* reader) {
  // Ranges are ours to answer (206, 416, or ignored on purpose); left in place, httplib
  // would cut every body, error answers included, to the requested range.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (IsControl(req.path)) return HandleControl(*this, req, res, reader);
  HandleServed(req, res, reader);
}

void TestbedServer::HandleServed(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader* reader) {
  // The upload sink is only a POST to kUploadLogPath; other methods there fall through to the
  // general branches.
  const bool is_upload = req.path == kUploadLogPath && req.method == "POST";
  RequestEntry fresh;
  fresh.method = req.method;
  fresh.path = req.path;
  fresh.query = QueryOf(req);
  fresh.headers = SentHeaders(req);
  std::vector<UploadPart> parts;
  // Only methods with a reader can be multipart. Their parts are kept apart, and the entry's body
  // stays empty.
  if (reader && req.is_multipart_form_data()) {
    parts = ReadMultipart(*reader);
    fresh.multipart = true;
  } else {
    fresh.body = ReadBody(req, reader);
  }
  // The request is logged before any fault wait, so it is listed from arrival; current_entry lets
  // OnLogged finish this same entry.
  auto entry = log_.Add(std::move(fresh));
  current_entry = entry;

  std::optional<Fault> fault = faults_.Take(req.path, req.method);
  FaultWaits waits{&shutdown_, {}, nullptr};
  if (fault) {
    // Only a faulted request looks for its socket: the faults are what wait on it.
    waits.connection = ClientConnection::Of(req);
    // Captures a copy of the fault so a wait can ask whether this fault was cleared from the table
    // in the meantime.
    waits.released = [this, path = req.path, taken = *fault] { return faults_.Cleared(path, taken); };
  }
  if (fault && fault->hold == Hold::kBeforeHeaders) {
    // Nothing at all until the client leaves, the fault is cleared or the server stops;
    // then the connection closes without an answer (recorded with status 0).
    waits.Forever();
    waits.connection.Close();
    return;
  }
  // Until returns false when the wait ends early. On stop the answer is 503. If the client left,
  // the connection closes unanswered; otherwise the fault was cleared.
  if (fault && fault->delay_ms &&
      !waits.Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(*fault->delay_ms))) {
    if (shutdown_.triggered()) return Emit(Reply::Empty(503), nullptr, entry, waits, res);
    if (waits.connection.ClientLeft()) {
      waits.connection.Close();
      return;
    }
    // A cleared delay answers at once.
  }
  if (fault) {
    if (auto replaced = FaultReply(*fault, req.method)) {
      return Emit(std::move(*replaced), &*fault, entry, waits, res);
    }
  }

  Reply reply;
  if (is_upload) {
    // As the backend does: an upload needs the remote path it is to be kept under and a
    // "file" part; the installer looks at the status only.
    const bool has_file = std::any_of(parts.begin(), parts.end(), [](const UploadPart& p) { return p.name == "file"; });
    const bool well_formed = entry->multipart && has_file && !req.get_param_value("remote_path").empty();
    // Multipart uploads are stored whether well formed or not; non-multipart bodies are not
    // stored.
    if (entry->multipart) {
      Upload upload;
      upload.path = req.path;
      upload.query = entry->query;
      upload.parts = std::move(parts);
      uploads_.Add(std::move(upload));
    }
    // The sink takes uploads by default; an answer set for it decides the status.
    auto answer = answers_.Find(req.path);
    if (answer) {
      reply = AnswerReply(*answer, options_.root);
    } else if (!well_formed) {
      reply = Reply::Text(400, "an upload needs remote_path and a \"file\" part", "text/plain; charset=utf-8");
    } else {
      reply = Reply::Empty(200);
    }
  } else if (auto answer = answers_.Find(req.path)) {
    reply = AnswerReply(*answer, options_.root);
  } else if (IsBackendPath(req.path)) {
    reply = Reply::Empty(404);
  } else if (req.method == "GET" || req.method == "HEAD") {
    // Range options come only from a fault; without one, the file is served with normal ranges.
    StaticOptions options;
    if (fault) {
      options.no_range = fault->no_range;
      options.accept_ranges_none = fault->accept_ranges_none;
      options.range_shift = fault->range_shift.value_or(0);
    }
    reply = StaticFileReply(options_.root, req.path, req.get_header_value("Range"), options);
  } else {
    // Other methods on paths that are not backend paths get 404.
    reply = Reply::Empty(404);
  }
  Emit(std::move(reply), fault ? &*fault : nullptr, entry, waits, res);
}

void TestbedServer::OnLogged(const httplib::Request& req, const httplib::Response& res) {
  // The entry is moved out and reset on every call, so it never carries over to the next request
  // served on this thread.
  std::shared_ptr<RequestEntry> entry = std::move(current_entry);
  current_entry.reset();
  // Control requests are never recorded.
  if (IsControl(req.path)) return;
  if (!entry) {
    // Refused by httplib before reaching us (bad request line, bad Range...): still a
    // request the client sent.
    RequestEntry fresh;
    fresh.method = req.method;
    fresh.path = req.path;
    fresh.query = QueryOf(req);
    fresh.headers = SentHeaders(req);
    fresh.body = req.body;
    fresh.status = res.status;
    // HEAD counts no body bytes; for other methods the buffered response body gives the count.
    fresh.bytes_sent = req.method == "HEAD" ? 0 : res.body.size();
    entry = log_.Add(std::move(fresh));
  }
  log_.Finish(entry);
}

}  // namespace testbed
