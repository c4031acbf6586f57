/*
 * Holds one process-wide writer for host log lines behind a mutex.
 */
#include "report/host_log.h"

#include <cstdio>
#include <mutex>

namespace brevox {

namespace {
std::mutex g_mutex;
HostLogWriter g_writer;
}  // namespace

void SetHostLog(HostLogWriter writer) {
  std::lock_guard lock(g_mutex);
  g_writer = std::move(writer);
}

void HostLog(std::string_view function, const std::string& message) {
  // The writer is copied under the lock and called outside it, so a writer that logs or replaces
  // itself does not deadlock.
  HostLogWriter writer;
  {
    std::lock_guard lock(g_mutex);
    writer = g_writer;
  }
  if (writer) writer(function, message);
  else std::fprintf(stderr, "[%.*s]: %s\n", static_cast<int>(function.size()), function.data(), message.c_str());
}

}  // namespace brevox
