/*
 * Formats one log line with vsnprintf into a growing string and passes it to the verbose functor.
 */
#include "veraz/engine_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace veraz {

void EngineLog(const Options& options, const char* format, ...) {
  if (!options.verbose_functor) return;
  std::string text(1024, '\0');
  for (;;) {
    va_list args;
    // The va_list is restarted on each pass because vsnprintf consumes it.
    va_start(args, format);
    const int needed = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (needed < 0) return;
    if (static_cast<size_t>(needed) < text.size()) {
      text.resize(static_cast<size_t>(needed));
      break;
    }
    // Grow in 1024-byte steps until the text fits.
    text.resize(((static_cast<size_t>(needed) / 1024) + 1) * 1024);
  }
  options.verbose_functor(text);
}

}  // namespace veraz
