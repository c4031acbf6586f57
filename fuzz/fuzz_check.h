#pragma once
// A property check for the fuzz targets: a failed property aborts, so libFuzzer keeps the
// input as a crash just as it does for a sanitizer report.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                      \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, what);  \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
