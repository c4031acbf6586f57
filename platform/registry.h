#pragma once
// The Windows registry of the prefix, kept in <prefix>/registry.db (SQLite, WAL).
// Key paths are Windows-form ("SOFTWARE\Morlune\Vantrel"); key and value names compare
// case-insensitively; HKCR is HKLM\SOFTWARE\Classes. Every call is one transaction of its
// own, so several processes may read and write at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Hive { LocalMachine, CurrentUser, ClassesRoot };

// Numeric values match the Windows REG_* constants.
enum class RegType : std::uint32_t { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, Qword = 11 };

struct RegValue {
  std::string name;  // empty: the key's default value
  RegType type = RegType::None;
  std::string text;                 // Sz, ExpandSz
  std::uint64_t number = 0;         // Dword, Qword
  std::vector<std::uint8_t> bytes;  // Binary
};

// "HKLM", "HKEY_LOCAL_MACHINE", "HKCU", "HKEY_CURRENT_USER", "HKCR", "HKEY_CLASSES_ROOT".
std::optional<Hive> ParseHive(std::string_view name);
std::optional<RegType> ParseRegType(std::string_view name);  // "REG_SZ", ...
const char* RegTypeName(RegType type);

class RegistryKey {
 public:
  // Opens an existing key; nullopt when it does not exist or the path is malformed
  // (empty components, leading or doubled backslashes are malformed; one trailing
  // backslash is tolerated).
  static std::optional<RegistryKey> Open(Hive hive, std::string_view path);
  // Opens the key, creating it and its parents when missing.
  static std::optional<RegistryKey> Create(Hive hive, std::string_view path);

  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }  // as stored (case kept from creation)

  std::optional<RegValue> Get(std::string_view name) const;
  // Typed reads with the installer's rules: integers only from REG_QWORD, text from
  // REG_SZ or REG_EXPAND_SZ (not expanded); anything else gives nullopt.
  std::optional<std::int64_t> GetQword(std::string_view name) const;
  std::optional<std::string> GetText(std::string_view name) const;

  bool Set(const RegValue& value);
  bool SetQword(std::string_view name, std::int64_t value);
  bool SetText(std::string_view name, std::string_view value);
  bool DeleteValue(std::string_view name);

  std::vector<std::string> SubKeys() const;   // names of direct subkeys
  std::vector<RegValue> Values() const;

 private:
  RegistryKey(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  Hive hive_;
  std::string path_;
};

// Deletes a key with all its subkeys and values. False when it did not exist.
bool DeleteKeyTree(Hive hive, std::string_view path);

}  // namespace platform
