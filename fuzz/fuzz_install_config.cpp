// ParseInstallConfig on raw bytes: the "from-source" text of the command line reaches it
// unchecked.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/install_config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::CheckInstallConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
