// A peer that answers queries, for the querier tests: ipc_responder TYPE SECONDS.
// Query 7 answers {"echo": data}, query 8 throws, query 9 answers after 3 s; other ids
// have no responder. Prints "ready" once listening.

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/base/ipc_endpoint.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  base::IpcEndpoint endpoint;
  endpoint.SetSaveStatistics(false);
  endpoint.RegisterResponder(7, [](const base::IpcJson& data) { return base::IpcJson{{"echo", data}}; });
  endpoint.RegisterResponder(8, [](const base::IpcJson&) -> base::IpcJson { throw std::runtime_error("broken"); });
  endpoint.RegisterResponder(9, [](const base::IpcJson&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return base::IpcJson("late");
  });
  endpoint.Start(std::stoi(argv[1]));
  std::puts("ready");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
  endpoint.Stop();
  return 0;
}
