// ipc listen|send: watch and poke the IPC channels of the prefix, as a client type of
// this user's namespace (global when run as root, like the installer).

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "commands.h"
#include "common/base/ipc_client_types.h"
#include "common/base/ipc_delivery.h"
#include "common/base/ipc_endpoint.h"
#include "common/base/ipc_packet.h"
#include "platform/process.h"

namespace machine {
namespace {

// Printed for any malformed listen or send command line.
constexpr const char* kUsage =
    "usage: vantrel-machine ipc listen TYPE [--seconds N]\n"
    "       vantrel-machine ipc send TYPE JSON\n";

// The whole text must be a number: "12x", " 12" and "+12" are all rejected.
bool ParseNumber(const std::string& text, long long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A known client type, or an error message and exit code 2.
bool ParseClientType(const std::string& text, int& out) {
  // The range check runs before the cast to int, so large values cannot wrap into a valid type;
  // the type must also have a known name.
  long long value = 0;
  if (!ParseNumber(text, value) || value <= 0 || value > 99999 ||
      base::ClientTypeName(static_cast<int>(value)) == base::kUnknownClientName) {
    std::fprintf(stderr, "ERROR: \"%s\" is not a known client type.\n", text.c_str());
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

// Listens for 30 seconds unless "--seconds N" with N >= 0 follows the type; any other argument is
// a usage error.
int Listen(const Args& args) {
  int type = 0;
  if (args.empty() || !ParseClientType(args[0], type)) return 2;
  long long seconds = 30;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--seconds" && i + 1 < args.size() && ParseNumber(args[i + 1], seconds) && seconds >= 0) {
      ++i;
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }

  // SIGINT and SIGTERM end the wait; blocked before any thread starts, so only the wait
  // below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  base::IpcEndpoint endpoint;
  endpoint.SetSaveStatistics(false);
  // The observer can run off the main thread; the lock keeps each JSON line whole when packets
  // arrive together.
  std::mutex print_mutex;
  endpoint.SetObserver([&print_mutex](const base::IpcPacket& packet) {
    const std::string line = base::IpcJsonText(base::PacketToJson(packet));
    std::lock_guard lock(print_mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  });
  endpoint.Start(type);
  std::fprintf(stderr, "listening as %d (%s) in the %s namespace for %lld s\n", type,
               std::string(base::ClientTypeName(type)).c_str(), platform::IsTokenElevated() ? "global" : "local",
               seconds);

  // Returns when SIGINT or SIGTERM arrives or the timeout passes; EINTR restarts the wait, and
  // zero seconds returns at once.
  timespec wait{static_cast<time_t>(seconds), 0};
  while (sigtimedwait(&stop_signals, nullptr, &wait) < 0 && errno == EINTR) {
  }
  // Stop runs on every path out of the wait, signal or timeout.
  endpoint.Stop();
  return 0;
}

// Exactly a type and one JSON text; usage and parse errors exit 2, a failed delivery exits 1.
int Send(const Args& args) {
  int type = 0;
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!ParseClientType(args[0], type)) return 2;
  base::IpcJson json = base::IpcJson::parse(args[1], nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    std::fputs("ERROR: the packet is not a JSON object.\n", stderr);
    return 2;
  }
  // The same elevation value sets the default uac key and is passed to delivery.
  const bool elevated = platform::IsTokenElevated();
  // Optional keys as a new packet has them.
  if (!json.contains("uac")) json["uac"] = elevated;
  if (!json.contains("handle_self_ipc")) json["handle_self_ipc"] = false;
  if (!json.contains("unique_id")) json["unique_id"] = base::NewGuidText();
  if (!json.contains("from_process_id")) json["from_process_id"] = static_cast<std::uint64_t>(getpid());
  if (!json.contains("to_process_id")) json["to_process_id"] = std::uint64_t{0};
  std::string error;
  // Conversion can still fail on required fields missing from the JSON; `error` then says which.
  auto packet = base::PacketFromJson(json, &error);
  if (!packet) {
    std::fprintf(stderr, "ERROR: not an IPC packet: %s.\n", error.c_str());
    return 2;
  }
  if (base::DeliverPacket(type, *packet, elevated, &error) != base::DeliveryResult::Delivered) {
    std::fprintf(stderr, "not delivered: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Dispatches on the first argument and passes only the arguments after it.
int RunIpc(const Args& args) {
  if (!args.empty() && args[0] == "listen") return Listen(Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "send") return Send(Args(args.begin() + 1, args.end()));
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace machine
