#pragma once
// Resources embedded into the running binary at build time with the CMake function
// vantrel_embed_resource (cmake/EmbedResource.cmake): ("ZIPRES", 102) is the skin zip,
// ("CUSTOM", 103) the archive-library module.

#include <cstdint>
#include <filesystem>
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

// The archive-library module the installer carries, written out as "7za.dll".
inline constexpr std::string_view kArchiveModuleType = "CUSTOM";
inline constexpr int kArchiveModuleId = 103;

// What WriteResourceFile answers when the binary carries no such resource, or an empty one.
inline constexpr int kNoSuchResource = -1;
// Writes the resource's bytes to `target` whole, creating its folder first (also when there
// is nothing to write). 0 when written, kNoSuchResource, or the errno of the failure.
int WriteResourceFile(std::string_view type, int id, const std::filesystem::path& target);

}  // namespace platform
