/*
 * Finds the report client's two per-user INI files and reads or increments values in them through
 * a shared cache. ResolveSdkFilePaths checks the application key, builds both paths under the
 * roaming application data folder, maps them to host paths and creates their folders. IniCache
 * answers reads from earlier writes first and from the file otherwise, keyed by file path plus
 * case-folded section and key. NextLogCounter reads, increments, stores and flushes a counter
 * through that cache; SeqTimestamp only reads.
 */
#include "report/sdk_files.h"

#include <cctype>
#include <charconv>

#include "platform/paths.h"
#include "platform/text.h"
#include "report/ini_file.h"

namespace brevox {
namespace fs = std::filesystem;

namespace {

// Only letters, digits, '-' and '_' pass, so the key cannot add separators or dots to the file
// name built from it.
bool IsPlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

IniCache::Key IniCache::MakeKey(const fs::path& file, std::string_view section, std::string_view key) {
  return {file.string(), platform::AsciiLower(section), platform::AsciiLower(key)};
}

std::string IniCache::Read(const fs::path& file, std::string_view section, std::string_view key,
                           std::string_view fallback) {
  std::lock_guard lock(mutex_);
  // Entries are never removed, so a value written in this process keeps winning over the file,
  // even after Flush.
  if (auto it = entries_.find(MakeKey(file, section, key)); it != entries_.end()) return it->second.value;
  return ReadProfileString(file, section, key).value_or(std::string(fallback));
}

void IniCache::Write(const fs::path& file, std::string_view section, std::string_view key, std::string value) {
  std::lock_guard lock(mutex_);
  entries_[MakeKey(file, section, key)] = {file, std::string(section), std::string(key), std::move(value)};
}

void IniCache::Flush() {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) WriteProfileString(entry.file, entry.section, entry.key, entry.value);
}

std::optional<SdkFilePaths> ResolveSdkFilePaths(std::string_view app_key) {
  if (!IsPlainKey(app_key)) return std::nullopt;
  const std::string appdata = platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
  const auto counter = platform::ToHostPath(appdata + "\\Morlune\\BrevoxConfig\\" + std::string(app_key) + ".ini");
  const auto seq_time = platform::ToHostPath(appdata + "\\Morlune\\BxConfig\\" + std::string(app_key) + ".ini");
  if (!counter || !seq_time) return std::nullopt;
  std::error_code ec;
  // Errors are ignored, so the paths are returned even if a folder could not be made.
  fs::create_directories(counter->parent_path(), ec);
  fs::create_directories(seq_time->parent_path(), ec);
  return SdkFilePaths{*counter, *seq_time};
}

std::string NextLogCounter(IniCache& cache, const fs::path& counter_file, std::string_view program) {
  const std::string text = cache.Read(counter_file, program, "logid", "");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Partly numeric text such as "12x" also resets to 0, giving "1"; "41" gives "42".
  if (error != std::errc() || end != text.data() + text.size()) value = 0;
  const std::string next = std::to_string(value + 1);
  cache.Write(counter_file, program, "logid", next);
  cache.Flush();
  return next;
}

std::string SeqTimestamp(IniCache& cache, const fs::path& seq_file) {
  return cache.Read(seq_file, "seq_time", "timestamp", "");
}

}  // namespace brevox
