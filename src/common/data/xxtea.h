#pragma once
// XXTEA (corrected block TEA) in the common byte form: the bytes are packed little-endian
// into 32-bit words and the byte length is appended as one more word before encrypting.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config_table {

using XxteaKey = std::array<std::uint32_t, 4>;

// The first 16 bytes of `text`, zero-padded when it is shorter, as four little-endian words.
XxteaKey XxteaKeyFrom(std::string_view text);

// Empty data stays empty; anything else grows to a multiple of 4 bytes plus 4.
std::string XxteaEncrypt(std::string_view data, const XxteaKey& key);

// nullopt when `data` is no output of XxteaEncrypt under this key (its size is not a
// multiple of 4 of at least 8 bytes, or the length word does not fit).
std::optional<std::string> XxteaDecrypt(std::string_view data, const XxteaKey& key);

}  // namespace config_table
