#pragma once
// The symmetric layer of report packages: padding to whole blocks and AES-128-CBC under
// the session key, which serves as the key and as the initialisation vector.

#include <optional>
#include <string>
#include <string_view>

namespace brevox {

// Adds 1 to 16 bytes, each holding the number of bytes added, to reach a multiple of 16.
std::string AddBlockPadding(std::string_view data);
// Takes that padding off again; nullopt when the last block does not end in it.
std::optional<std::string> RemoveBlockPadding(std::string_view data);

// AES-128-CBC with key = IV = the 16 bytes of `key`, no padding of its own: `data` must be
// a whole number of 16-byte blocks. nullopt when the key is not 16 bytes, the data is not
// whole blocks or the cipher fails. Each call has its own context, so threads may call at
// once.
std::optional<std::string> AesCbcEncrypt(std::string_view key, std::string_view data);
std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view data);

}  // namespace brevox
