/*
 * Starts the vantrel-testbed binary as a child process, learns its port from the first line the
 * child prints on stdout, and then steers it over HTTP on 127.0.0.1. Start turns StartOptions into
 * command-line arguments and spawns the child with stdout on a pipe and stderr in an unlinked
 * temporary file. The returned Testbed keeps the pid, the port and that stderr descriptor. Control
 * calls open a fresh client each time and report failure through last_error_ instead of throwing.
 * Stop, or the destructor, sends SIGTERM, falls back to SIGKILL, and hands back what the child
 * wrote to stderr.
 */
#include "testbed/client/testbed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <httplib.h>

// Passed to posix_spawn, so the child gets this process's whole environment.
extern char** environ;

namespace testbed {
namespace {

using Clock = std::chrono::steady_clock;

// Sanitizer builds start slowly on a busy machine.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// How long the child gets after SIGTERM before KillAndReap sends SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(10);

// A null `error` means the caller does not want the message, so the text is dropped.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Waits for `pid` to end within `timeout`; true when it was reaped (status in *status).
bool ReapWithin(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    // A waitpid failure other than EINTR (such as no such child) also ends the wait, so the loop
    // does not spin until the deadline. A result of 0 means the child still runs.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Stops the server; a description of how it ended when that was not a clean exit.
std::string KillAndReap(pid_t pid) {
  int status = 0;
  ::kill(pid, SIGTERM);
  if (ReapWithin(pid, kStopTimeout, &status)) {
    // For example, exit(3) gives "exited with status 3", and a child ended by SIGSEGV gives "ended
    // by signal 11".
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }
  ::kill(pid, SIGKILL);
  // The result of this wait is ignored, because after SIGKILL the description is fixed.
  ReapWithin(pid, std::chrono::seconds(60), &status);
  return "did not stop on SIGTERM and was killed";
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  // Each pread starts at the number of bytes read so far, so the file is read from its start. The
  // fd's own offset, which the child's writes moved to the end, does not matter. The loop ends at
  // end of file or on an error.
  while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Reads the first line the child prints, within the start time-out.
std::optional<std::string> ReadFirstLine(int fd, std::string* error) {
  std::string line;
  auto deadline = Clock::now() + kStartTimeout;
  for (;;) {
    // The remaining time is worked out again on each pass, so EINTR retries and single-byte reads
    // all share one 30-second budget.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      SetError(error, "vantrel-testbed did not report its port in time");
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll time-out returns to the top, where the spent deadline produces the time-out error.
    if (r <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the child closed its stdout, most likely by exiting, before it printed a
    // newline.
    if (n <= 0) {
      SetError(error, "vantrel-testbed ended before it was listening");
      return std::nullopt;
    }
    if (c == '\n') return line;
    line += c;
  }
}

// Percent-encodes every byte except letters, digits, '/', '-', '_', '.' and '~'. For example, "a
// b#" becomes "a%20b%23".
std::string EncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Each call gets a new client: 10 s to connect, and 60 s for each read or write.
std::unique_ptr<httplib::Client> ControlClient(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_connection_timeout(10);
  client->set_read_timeout(60);
  client->set_write_timeout(60);
  return client;
}

}  // namespace

std::filesystem::path TestbedBinary() { return VANTREL_TESTBED_BINARY; }

std::unique_ptr<Testbed> Testbed::Start(const std::filesystem::path& root, std::string* error) {
  StartOptions options;
  options.root = root;
  return Start(options, error);
}

std::unique_ptr<Testbed> Testbed::Start(const StartOptions& options, std::string* error) {
  // A server that closes while we write must show as a failed call, not end the test.
  struct sigaction current {};
  // SIGPIPE is ignored only if it still has the default action, so a handler the test installed
  // stays in place.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    ::signal(SIGPIPE, SIG_IGN);
  }

  std::vector<std::string> args = {TestbedBinary().string(), "--root", options.root.string(),
                                   "--parent-pid", std::to_string(::getpid())};
  if (options.scenario_file) {
    args.insert(args.end(), {"--scenario", options.scenario_file->string()});
  }
  if (options.record_file) args.insert(args.end(), {"--record", options.record_file->string()});
  if (options.threads > 0) args.insert(args.end(), {"--threads", std::to_string(options.threads)});
  // Port 0 lets the server choose a free port, which is read back later through ReportStatus.
  if (options.report_service || options.report_record_file) args.insert(args.end(), {"--report-port", "0"});
  if (options.report_record_file) {
    args.insert(args.end(), {"--report-record", options.report_record_file->string()});
  }
  std::vector<char*> argv;
  // argv points into the strings held in `args`, so `args` must outlive posix_spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps other children from inheriting these ends. The dup2 onto fd 1 in the child
  // gives the child a copy without the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    SetError(error, std::string("pipe: ") + std::strerror(errno));
    return nullptr;
  }
  // The server tells why it could not start on stderr: keep that for *error.
  std::string err_path = (std::filesystem::temp_directory_path() / "vantrel-testbed-err-XXXXXX").string();
  // The file is unlinked at once, so it lasts only while descriptors to it are open. If mkostemp
  // fails, the child writes to this process's stderr instead.
  int err_fd = ::mkostemp(err_path.data(), O_CLOEXEC);
  if (err_fd >= 0) ::unlink(err_path.c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals and with default actions for SIGTERM, SIGINT and
  // SIGPIPE. Without this it would inherit this process's ignored SIGPIPE and whatever mask the
  // caller had set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    if (err_fd >= 0) ::close(err_fd);
    SetError(error, "cannot start " + args[0] + ": " + std::strerror(rc));
    return nullptr;
  }

  auto line = ReadFirstLine(out[0], error);
  ::close(out[0]);
  constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
  int port = 0;
  if (line && line->rfind(kPrefix, 0) == 0) {
    port = std::atoi(line->c_str() + kPrefix.size());
  } else if (line) {
    SetError(error, "unexpected first line from vantrel-testbed: " + *line);
  }
  if (port <= 0) {
    KillAndReap(pid);
    if (err_fd >= 0) {
      // The child has been reaped by now, so the file holds all of its stderr. Trailing newlines
      // are trimmed before it is added to *error.
      std::string reason = ReadAll(err_fd);
      ::close(err_fd);
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      if (!reason.empty() && error) *error += ": " + reason;
    }
    return nullptr;
  }
  // The Testbed takes ownership of err_fd and closes it in Stop.
  std::unique_ptr<Testbed> testbed(new Testbed(pid, port, err_fd));
  if (options.report_service || options.report_record_file) {
    const nlohmann::json status = testbed->ReportStatus();
    if (!status.is_object() || !status.contains("port") || !status["port"].is_number_integer()) {
      SetError(error, "the report service did not say its port: " + testbed->last_error());
      // Returning nullptr destroys `testbed`, and its destructor stops the child.
      return nullptr;
    }
    testbed->report_port_ = status["port"].get<int>();
  }
  return testbed;
}

Testbed::~Testbed() {
  // Stop has already run, so there is nothing to stop or print.
  if (stopped_) return;
  // What the server said (a sanitizer report, say) belongs in the test's output.
  const std::string said = Stop();
  if (!said.empty()) std::fprintf(stderr, "vantrel-testbed stderr:\n%s", said.c_str());
}

std::string Testbed::Stop() {
  if (stopped_) return "";
  // This is set before the work, so a second Stop or the destructor does nothing.
  stopped_ = true;
  // The child is ended first, so its stderr file is complete when it is read.
  const std::string ending = KillAndReap(pid_);
  std::string said = err_fd_ >= 0 ? ReadAll(err_fd_) : std::string();
  if (err_fd_ >= 0) ::close(err_fd_);
  err_fd_ = -1;
  if (!ending.empty()) said += "vantrel-testbed " + ending + "\n";
  return said;
}

std::string Testbed::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool Testbed::Post(const std::string& command, const nlohmann::json& body) {
  auto client = ControlClient(port_);
  // For example, the command "report/mode" becomes POST /__testbed/report/mode.
  auto res = client->Post(("/__testbed/" + command).c_str(), body.dump(), "application/json");
  if (!res) {
    // A null result means no HTTP answer at all, for instance a refused connection after Stop.
    last_error_ = "control call " + command + " failed: " + httplib::to_string(res.error());
    return false;
  }
  if (res->status != 200) {
    last_error_ = "control call " + command + ": " + std::to_string(res->status) + " " + res->body;
    return false;
  }
  return true;
}

nlohmann::json Testbed::GetJson(const std::string& command) {
  auto client = ControlClient(port_);
  auto res = client->Get(("/__testbed/" + command).c_str());
  if (!res || res->status != 200) {
    last_error_ = "control call " + command + " failed";
    // A null JSON value stands for failure. A body that is not JSON also returns null, but it
    // leaves last_error_ unchanged.
    return nullptr;
  }
  auto parsed = nlohmann::json::parse(res->body, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  return parsed;
}

bool Testbed::SetScenario(const nlohmann::json& scenario) { return Post("scenario", scenario); }

bool Testbed::SetFault(const std::string& path, const nlohmann::json& fault) {
  nlohmann::json body = fault;
  // The "path" key replaces any "path" already in the fault object.
  body["path"] = path;
  return Post("fault", body);
}

bool Testbed::ClearFaults(const std::string& path) {
  return Post("fault", {{"path", path}, {"clear", true}});
}

bool Testbed::SetAnswer(const std::string& path, const nlohmann::json& answer) {
  nlohmann::json body = answer;
  body["path"] = path;
  return Post("answer", body);
}

bool Testbed::PutFile(const std::string& path, std::string_view content) {
  auto client = ControlClient(port_);
  // A path without a leading '/' gets one. For example, "dl/a b.bin" becomes
  // "/__testbed/files/dl/a%20b.bin".
  std::string target = "/__testbed/files" + EncodePath(path.rfind('/', 0) == 0 ? path : "/" + path);
  auto res = client->Put(target.c_str(), content.data(), content.size(), "application/octet-stream");
  if (!res || res->status != 200) {
    last_error_ = "PutFile " + path + " failed" + (res ? ": " + res->body : std::string());
    return false;
  }
  return true;
}

bool Testbed::DeleteFile(const std::string& path) {
  auto client = ControlClient(port_);
  std::string target = "/__testbed/files" + EncodePath(path.rfind('/', 0) == 0 ? path : "/" + path);
  auto res = client->Delete(target.c_str());
  if (!res || res->status != 200) {
    last_error_ = "DeleteFile " + path + " failed" + (res ? ": " + res->body : std::string());
    return false;
  }
  return true;
}

bool Testbed::Reset() { return Post("reset", nlohmann::json::object()); }

nlohmann::json Testbed::Requests() { return GetJson("requests"); }

nlohmann::json Testbed::Uploads() { return GetJson("uploads"); }

std::string Testbed::ReportServiceAddress() const { return "127.0.0.1:" + std::to_string(report_port_); }

std::string Testbed::ReportPublicKey() {
  auto client = ControlClient(port_);
  auto res = client->Get("/__testbed/report/public-key");
  if (!res || res->status != 200) {
    last_error_ = "control call report/public-key failed";
    // An empty string reports the failure; the reason is in last_error_.
    return "";
  }
  return res->body;
}

bool Testbed::SetReportMode(const std::string& mode) { return Post("report/mode", {{"mode", mode}}); }

nlohmann::json Testbed::ReportStatus() { return GetJson("report"); }

nlohmann::json Testbed::ReportEvents() {
  nlohmann::json status = ReportStatus();
  // This asks the server again on every call and returns only the "events" member of its answer.
  if (!status.is_object() || !status.contains("events")) return nullptr;
  return status["events"];
}

}  // namespace testbed
