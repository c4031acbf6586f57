#pragma once
// A writer of raw 7z archives that goes straight to libarchive, so tests can build the
// archives the project's own compressor refuses to make (escaping names, links, devices).

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct RawEntry {
  std::string name;
  mode_t type = S_IFREG;  // S_IFREG, S_IFDIR, S_IFLNK, S_IFIFO, ...
  mode_t perm = 0644;
  std::string data;        // file contents
  std::string link;        // symlink target
};

// Writes a 7z archive holding the entries exactly as given (names are not checked);
// nullopt on success, else what went wrong.
inline std::optional<std::string> WriteRaw7z(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
  // Names are UTF-8; libarchive needs a UTF-8 character type to store them.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  locale_t previous = utf8 ? ::uselocale(utf8) : locale_t{};
  archive* writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  bool ok = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  for (const RawEntry& raw : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, raw.name.c_str());
    archive_entry_set_filetype(entry, raw.type);
    archive_entry_set_perm(entry, raw.perm);
    archive_entry_set_mtime(entry, 1600000000, 0);
    if (raw.type == S_IFLNK) archive_entry_copy_symlink(entry, raw.link.c_str());
    archive_entry_set_size(entry, raw.type == S_IFREG ? static_cast<la_int64_t>(raw.data.size()) : 0);
    ok = archive_write_header(writer, entry) == ARCHIVE_OK;
    if (ok && !raw.data.empty())
      ok = archive_write_data(writer, raw.data.data(), raw.data.size()) == static_cast<la_ssize_t>(raw.data.size());
    archive_entry_free(entry);
  }
  std::string error = archive_error_string(writer) ? archive_error_string(writer) : "";
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  if (utf8) {
    ::uselocale(previous);
    ::freelocale(utf8);
  }
  if (ok) return std::nullopt;
  return "cannot write raw archive " + path.string() + ": " + error;
}

}  // namespace support
