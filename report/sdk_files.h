#pragma once
// The report client's two per-user configuration files under the roaming application
// data folder:
//   "Morlune\BrevoxConfig\<app_key>.ini": per program (section = program file name) the
//     event counter "logid";
//   "Morlune\BxConfig\<app_key>.ini": "[seq_time] timestamp", written by other programs.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace brevox {

// Reads fall back to the file; writes stay in the cache until Flush writes them all.
// Names compare without regard to case.
class IniCache {
 public:
  std::string Read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view fallback);
  void Write(const std::filesystem::path& file, std::string_view section, std::string_view key, std::string value);
  void Flush();

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // file, section and key folded
  struct Entry {
    std::filesystem::path file;
    std::string section;
    std::string key;
    std::string value;
  };
  static Key MakeKey(const std::filesystem::path& file, std::string_view section, std::string_view key);
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

struct SdkFilePaths {
  std::filesystem::path counter;   // host path of "Morlune\BrevoxConfig\<app_key>.ini"
  std::filesystem::path seq_time;  // host path of "Morlune\BxConfig\<app_key>.ini"
};

// The two files for an application key, their folders created. nullopt when the key is
// not a plain name (letters, digits, '-' and '_') or the folder is outside the prefix.
std::optional<SdkFilePaths> ResolveSdkFilePaths(std::string_view app_key);

// Reads "logid" of the program's section (absent or not a number: 0), stores the value
// plus 1, flushes, and returns it in decimal.
std::string NextLogCounter(IniCache& cache, const std::filesystem::path& counter_file, std::string_view program);

// "timestamp" of "[seq_time]"; empty when absent.
std::string SeqTimestamp(IniCache& cache, const std::filesystem::path& seq_file);

}  // namespace brevox
