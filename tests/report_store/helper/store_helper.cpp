// Another process on the event store.
//
//   report_store_helper hold-mutex NAME READY_FILE
//       takes the named mutex, writes READY_FILE, then waits to be ended
//   report_store_helper drain FOLDER APP_KEY OUT_FILE
//       opens the store, loads and deletes rows until three loads in a row come back
//       empty, writing each loaded row id to OUT_FILE, one per line

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/named_mutex.h"
#include "report/request_storage.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold-mutex" && argc == 4) {
    if (platform::CreateNamedMutex(argv[2]) != platform::MutexResult::Created) return 3;
    std::ofstream(argv[3]) << "held\n";
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  if (command == "drain" && argc == 5) {
    brevox::RequestStorage store;
    if (!store.Init(argv[2], argv[3])) return 4;
    std::ofstream out(argv[4]);
    int empty_loads = 0;
    while (empty_loads < 3) {
      const auto loaded = store.LoadPendingRequests();
      if (loaded.empty()) {
        ++empty_loads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      empty_loads = 0;
      for (const auto& event : loaded) {
        out << event.id << "\n";
        if (!store.DeleteRequest(event.id)) return 5;
      }
      out.flush();
    }
    return 0;
  }
  std::cerr << "usage: report_store_helper hold-mutex NAME READY_FILE | drain FOLDER APP_KEY OUT_FILE\n";
  return 2;
}
