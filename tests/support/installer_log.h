#pragma once
// The log an installer run leaves in the prefix.

#include <string>

#include "common/base/product_settings.h"
#include "platform/paths.h"
#include "tests/support/files.h"

namespace support {

// The installer log in the current prefix's temporary folder; empty when there is none.
inline std::string InstallerLog() {
  const auto host = platform::ToHostPath(base::TemporaryRoot() + "\\vantrel_install.log");
  return host ? ReadFile(*host) : std::string();
}

}  // namespace support
