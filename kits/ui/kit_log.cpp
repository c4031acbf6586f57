/*
 * Sends each line to the last sink set, or with none to stderr as "[ui][function]: message". The
 * sink pointer is atomic because two threads log.
 */
#include "kits/ui/kit_log.h"

#include <atomic>
#include <cstdio>

namespace ui {
namespace {

std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void SetLogSink(LogSink sink) { g_sink.store(sink); }

void LogLine(std::string_view function, std::string message) {
  if (LogSink sink = g_sink.load()) {
    sink(function, std::move(message));
    return;
  }
  std::fprintf(stderr, "[ui][%.*s]: %s\n", static_cast<int>(function.size()), function.data(), message.c_str());
}

}  // namespace ui
