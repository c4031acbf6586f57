#pragma once
// Typed registry reads with defaults and writes (integers are REG_QWORD, text REG_SZ).
// Reads give the default when the key or value is missing or has another type; integer
// reads accept only REG_QWORD, text reads REG_SZ and REG_EXPAND_SZ (not expanded).
// Writes create missing keys. Nothing here throws.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace base {

using platform::Hive;

std::int64_t RegReadInteger(Hive hive, std::string_view key, std::string_view name, std::int64_t fallback);
std::string RegReadText(Hive hive, std::string_view key, std::string_view name, std::string_view fallback);
bool RegWriteInteger(Hive hive, std::string_view key, std::string_view name, std::int64_t value);
// With both name and value empty only the key is created (its default value stays unset).
bool RegWriteText(Hive hive, std::string_view key, std::string_view name, std::string_view value);
bool RegDeleteValue(Hive hive, std::string_view key, std::string_view name);
// Deletes the key with all its subkeys.
bool RegDeleteKey(Hive hive, std::string_view key);

}  // namespace base
