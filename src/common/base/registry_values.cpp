/*
 * Wraps platform::RegistryKey so that each call opens or creates one key, does one typed read,
 * write or delete, and turns every failure into the fallback or false. Reads and value deletes
 * only open existing keys, while writes go through Create so that missing keys appear first.
 */
#include "common/base/registry_values.h"

namespace base {

std::int64_t RegReadInteger(Hive hive, std::string_view key, std::string_view name, std::int64_t fallback) {
  auto k = platform::RegistryKey::Open(hive, key);
  if (!k) return fallback;
  // A missing value and a value of another type both give an empty optional, and so the fallback.
  return k->GetQword(name).value_or(fallback);
}

std::string RegReadText(Hive hive, std::string_view key, std::string_view name, std::string_view fallback) {
  auto k = platform::RegistryKey::Open(hive, key);
  if (!k) return std::string(fallback);
  auto text = k->GetText(name);
  return text ? *text : std::string(fallback);
}

bool RegWriteInteger(Hive hive, std::string_view key, std::string_view name, std::int64_t value) {
  auto k = platform::RegistryKey::Create(hive, key);
  return k && k->SetQword(name, value);
}

bool RegWriteText(Hive hive, std::string_view key, std::string_view name, std::string_view value) {
  auto k = platform::RegistryKey::Create(hive, key);
  if (k && name.empty() && value.empty()) return true;  // only the key
  return k && k->SetText(name, value);
}

bool RegDeleteValue(Hive hive, std::string_view key, std::string_view name) {
  auto k = platform::RegistryKey::Open(hive, key);
  return k && k->DeleteValue(name);
}

bool RegDeleteKey(Hive hive, std::string_view key) { return platform::DeleteKeyTree(hive, key); }

}  // namespace base
