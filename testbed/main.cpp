// vantrel-testbed: the local backend and download server of the tests and the demo.
//
//   vantrel-testbed --root DIR [--port N] [--scenario FILE] [--record FILE]
//                   [--threads N] [--work-dir DIR] [--parent-pid PID]
//                   [--report-port N] [--report-record FILE] [--report-public-key FILE]
//
// Prints "listening on 127.0.0.1:<port>" once it accepts connections (then, with the
// report service, "report service on 127.0.0.1:<port>"), and ends on SIGTERM or SIGINT
// (or when --parent-pid is given and that process is gone).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "testbed/server/testbed_server.h"

namespace {

struct Args {
  testbed::ServerOptions server;
  std::optional<std::filesystem::path> scenario;
  std::optional<std::filesystem::path> work_dir;
  std::optional<std::filesystem::path> report_public_key;
  pid_t parent_pid = 0;
};

void Usage() {
  std::cerr << "usage: vantrel-testbed --root DIR [--port N] [--scenario FILE] "
               "[--record FILE] [--threads N] [--work-dir DIR] [--parent-pid PID]\n"
               "                       [--report-port N] [--report-record FILE] [--report-public-key FILE]\n";
}

std::optional<long> ParseLong(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ParseArgs(int argc, char** argv, Args* args, std::string* error) {
  bool have_root = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      *error = "";
      return false;
    }
    if (i + 1 >= argc) {
      *error = std::string(name) + " needs a value";
      return false;
    }
    std::string_view value = argv[++i];
    if (name == "--root") {
      args->server.root = value;
      have_root = true;
    } else if (name == "--scenario") {
      args->scenario = value;
    } else if (name == "--record") {
      args->server.record_file = value;
    } else if (name == "--work-dir") {
      args->work_dir = value;
    } else if (name == "--report-record") {
      if (!args->server.report) args->server.report.emplace();
      args->server.report->record_file = value;
    } else if (name == "--report-public-key") {
      if (!args->server.report) args->server.report.emplace();
      args->report_public_key = value;
    } else if (name == "--port" || name == "--threads" || name == "--parent-pid" ||
               name == "--report-port") {
      auto number = ParseLong(value);
      const bool is_port = name == "--port" || name == "--report-port";
      long max = is_port ? 65535 : name == "--threads" ? 4096 : 0x7fffffff;
      if (!number || *number < (is_port ? 0 : 1) || *number > max) {
        *error = "bad value for " + std::string(name) + ": " + std::string(value);
        return false;
      }
      if (name == "--port") args->server.port = static_cast<int>(*number);
      if (name == "--threads") args->server.threads = static_cast<int>(*number);
      if (name == "--parent-pid") args->parent_pid = static_cast<pid_t>(*number);
      if (name == "--report-port") {
        if (!args->server.report) args->server.report.emplace();
        args->server.report->port = static_cast<int>(*number);
      }
    } else {
      *error = "unknown option " + std::string(name);
      return false;
    }
  }
  if (!have_root) {
    *error = "--root is required";
    return false;
  }
  return true;
}

bool LoadScenario(testbed::TestbedServer& server, const std::filesystem::path& file,
                  std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read the scenario " + file.string();
    return false;
  }
  auto scenario = nlohmann::json::parse(in, nullptr, false);
  if (scenario.is_discarded()) {
    *error = "the scenario " + file.string() + " is not JSON";
    return false;
  }
  if (!server.ApplyScenario(scenario, error)) {
    *error = "scenario " + file.string() + ": " + *error;
    return false;
  }
  return true;
}

// Writes the service's public key where the installer's environment is prepared from.
bool WritePublicKey(const std::filesystem::path& file, const std::string& pem, std::string* error) {
  std::string why;
  if (platform::WriteFileAtomically(file, pem, &why) != 0) {
    *error = "cannot write the public key to " + file.string() + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, &args, &error)) {
    if (!error.empty()) std::cerr << "vantrel-testbed: " << error << "\n";
    Usage();
    return 2;
  }

  // A client that hangs up mid-body must not kill the server.
  ::signal(SIGPIPE, SIG_IGN);
  // Stop signals are taken synchronously below; every thread started later inherits
  // the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Our own folder for uploads unless one is given; removed again at the end.
  bool own_work_dir = !args.work_dir;
  if (own_work_dir) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-testbed-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::cerr << "vantrel-testbed: cannot create a work folder: " << std::strerror(errno)
                << "\n";
      return 1;
    }
    args.work_dir = pattern;
  }
  args.server.work_dir = *args.work_dir;

  int status = 0;
  {
    testbed::TestbedServer server(args.server);
    if ((args.scenario && !LoadScenario(server, *args.scenario, &error)) ||
        !server.Start(&error) ||
        (args.report_public_key &&
         !WritePublicKey(*args.report_public_key, server.report()->public_pem(), &error))) {
      std::cerr << "vantrel-testbed: " << error << "\n";
      status = 1;
    } else {
      std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
      if (server.report()) {
        std::cout << "report service on 127.0.0.1:" << server.report()->port() << std::endl;
      }

      timespec poll_interval{0, 200 * 1000 * 1000};
      for (;;) {
        int sig = sigtimedwait(&stop_signals, nullptr, &poll_interval);
        if (sig == SIGTERM || sig == SIGINT) break;
        if (args.parent_pid != 0 && ::getppid() != args.parent_pid) break;
      }
      server.BeginStop();
      if (!server.WaitStopped(std::chrono::seconds(3))) {
        // A client keeps a connection busy (a blocked write, say): write out what the
        // record still holds and leave.
        std::cerr << "vantrel-testbed: connections still open, leaving anyway\n";
        server.log().FlushRecord();
        if (own_work_dir) {
          std::error_code ec;
          std::filesystem::remove_all(*args.work_dir, ec);
        }
        std::fflush(nullptr);
        ::_exit(0);
      }
    }
  }
  if (own_work_dir) {
    std::error_code ec;
    std::filesystem::remove_all(*args.work_dir, ec);
  }
  return status;
}
