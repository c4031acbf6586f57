#pragma once
// Resources embedded into the running binary at build time with the CMake function
// vantrel_embed_resource (cmake/EmbedResource.cmake): ("ZIPRES", 102) is the skin zip,
// ("CUSTOM", 103) the archive-library module.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bytes of the resource (type compared case-insensitively, like Windows resource
// type names); nullopt when the binary carries none. The span stays valid for the life
// of the process. An embedded empty file gives an empty span.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view type, int id);

struct ResourceName {
  std::string type;
  int id = 0;
};
// Every resource of the binary, in link order.
std::vector<ResourceName> ListResources();

}  // namespace platform
