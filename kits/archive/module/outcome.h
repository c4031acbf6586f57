#pragma once
// What an operation of the module ends with: one of the vantrel_archive_code values and a
// readable text for the log.

#include <string>

#include "kits/archive/archive_abi.h"

namespace vantrel_archive {

struct Outcome {
  int code = VANTREL_ARCHIVE_OK;
  std::string message;

  bool Ok() const { return code == VANTREL_ARCHIVE_OK; }
};

inline Outcome Fail(int code, std::string message) { return Outcome{code, std::move(message)}; }

// A name or path as messages show it.
inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace vantrel_archive
