#pragma once

#include "veraz/options.h"

namespace veraz {

// Formats one engine log line printf-style and hands it to options.verbose_functor;
// without a functor the line is dropped before formatting.
void EngineLog(const Options& options, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace veraz
