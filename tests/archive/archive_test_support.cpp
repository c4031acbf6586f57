#include "archive_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace archive_test {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& data, mode_t mode) {
  if (!support::WriteFile(path, data)) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, static_cast<fs::perms>(mode & 07777));
}

std::string NoiseBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.push_back(fs::relative(it->path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

void WriteRaw7z(const fs::path& path, const std::vector<RawEntry>& entries) {
  // Names are UTF-8; libarchive needs a UTF-8 character type to store them.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  locale_t previous = utf8 ? uselocale(utf8) : locale_t{};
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
    archive_entry_set_size(entry, raw.type == S_IFREG ? static_cast<la_int64_t>(raw.data.size())
                                                      : 0);
    ok = archive_write_header(writer, entry) == ARCHIVE_OK;
    if (ok && !raw.data.empty())
      ok = archive_write_data(writer, raw.data.data(), raw.data.size()) ==
           static_cast<la_ssize_t>(raw.data.size());
    archive_entry_free(entry);
  }
  std::string error = archive_error_string(writer) ? archive_error_string(writer) : "";
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  if (utf8) {
    uselocale(previous);
    freelocale(utf8);
  }
  if (!ok) throw std::runtime_error("cannot write raw archive " + path.string() + ": " + error);
}

}  // namespace archive_test
