// A program that reports events through the real report client and transport, for the
// transport's tests.
//
//   report_emitter APP_KEY DB_FOLDER EVENTS TAG UPLOAD_MODE USE_STORAGE READY_FILE
//
// Starts the client (db_path DB_FOLDER, a Windows path), reports EVENTS events
// "emitter_event" with the parameter "n" = TAG-<i>, writes READY_FILE, then waits.
// SIGTERM stops the client (the transport drains for up to 1000 ms) and exits 0; SIGKILL
// is the crash.

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "report/brevox_client.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::cerr << "usage: report_emitter APP_KEY DB_FOLDER EVENTS TAG UPLOAD_MODE USE_STORAGE READY_FILE\n";
    return 2;
  }
  // Every thread the client starts inherits the mask; the signal is taken below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  brevox::BrevoxConfig config;
  config.app_key = argv[1];
  config.db_path = argv[2];
  config.upload_mode = std::atoi(argv[5]);
  config.use_storage = std::atoi(argv[6]);
  config.stop_wait_ms = 1000;
  brevox::BrevoxClient::InitSDK(config);
  brevox::BrevoxClient::set_common_params({{"biz_id", "Vantrel"}});
  const int events = std::atoi(argv[3]);
  for (int i = 0; i < events; ++i) {
    brevox::BrevoxClient::Report("emitter_event", {{"n", std::string(argv[4]) + "-" + std::to_string(i)}}, 0);
  }
  std::ofstream(argv[7]) << "ready\n";
  int signal = 0;
  sigwait(&stop, &signal);
  brevox::BrevoxClient::UninitSDK();
  return 0;
}
