#pragma once
// Packing a configuration block into an installer binary, as vantrel-pack does.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "global_config/config_block.h"

namespace pack {

// Why a JSON text cannot be packed; nullopt when it can (non-empty, no NUL, parses, is an
// object, fits the length field).
std::optional<std::string> CheckJson(std::string_view json);

struct PackOptions {
  std::filesystem::path binary;
  std::filesystem::path output;  // empty: replace `binary` itself
  std::string json;
  config::HexCase hex_case = config::HexCase::Lower;
};

// Writes binary-without-old-block + json + trailer to the output through a temporary file
// in the same folder and a rename, keeping the binary's permission bits. On failure the
// output is untouched and *error says why.
bool Pack(const PackOptions& options, std::string* error);

}  // namespace pack
