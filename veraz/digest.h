#pragma once

#include <optional>
#include <string>

#include "veraz/options.h"

namespace veraz {

// Lower-case hexadecimal digest of a whole file for a hash_type (MD5, CRC-32, SHA-1,
// SHA-256). Reads 1024-byte blocks and gives up as soon as a stop is requested; also
// fails for an unknown hash_type or an unreadable file.
std::optional<std::string> FileDigest(const std::string& path, int32_t hash_type, const Options& options);

// Compares two hexadecimal texts without regard to ASCII letter case.
bool SameHex(const std::string& a, const std::string& b);

}  // namespace veraz
