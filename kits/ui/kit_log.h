#pragma once
// Where the kit's log lines go. The program points the sink at its own log; until then
// lines go to stderr. The sink is called from the UI thread and the automation thread.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ui {

using LogSink = void (*)(std::string_view function, std::string message);

// nullptr puts the stderr default back.
void SetLogSink(LogSink sink);

void LogLine(std::string_view function, std::string message);

template <typename... Args>
void Log(std::string_view function, fmt::format_string<Args...> format, Args&&... args) {
  LogLine(function, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace ui

#define UI_LOG(...) ::ui::Log(__func__, __VA_ARGS__)
