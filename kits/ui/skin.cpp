/*
 * Reads a zip held in memory into a map from folded entry names to their bytes, and keeps the
 * process's current archive as a shared pointer to const behind a mutex. Readers copy the pointer
 * under the lock, so replacing the skin never changes an archive someone already holds.
 * SetResourceZip and ClearSkin each swap in a new archive rather than modify the old one.
 */
#include "kits/ui/skin.h"

#include <archive.h>
#include <archive_entry.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/text.h"

namespace ui {
namespace {

// A skin entry larger than this is not an image or layout of ours.
constexpr la_int64_t kMaxEntryBytes = 64ll << 20;

std::mutex g_skin_mutex;
// Starts as an empty archive so that CurrentSkin never returns null.
std::shared_ptr<const SkinArchive> g_skin = std::make_shared<SkinArchive>();

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// For example "./Skins\Main.XML" becomes "./skins/main.xml" in the loop, and stripping the leading
// "./" leaves "skins/main.xml".
std::string FoldSkinName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\\') c = '/';
    out += platform::AsciiLower(c);
  }
  while (out.starts_with("./")) out.erase(0, 2);
  while (out.starts_with("/")) out.erase(0, 1);
  return out;
}

SkinArchive SkinArchive::Read(std::span<const std::uint8_t> zip, std::string* error) {
  SkinArchive skin;
  // On failure the archive read so far is moved out, so entries read before the damage survive
  // alongside *error.
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::move(skin);
  };
  if (zip.empty()) return fail("the skin zip is empty");

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return fail("cannot create a zip reader");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    return fail(fmt::format("not a zip: {}", archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unknown format"));
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int header = archive_read_next_header(reader.get(), &entry);
    if (header == ARCHIVE_EOF) break;
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN) {
      const char* why = archive_error_string(reader.get());
      return fail(fmt::format("damaged zip after {} entries: {}", skin.files_.size(), why ? why : "unreadable header"));
    }
    // Folders, links and other entries that are not regular files are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = archive_entry_pathname(entry);
    // A size that is not recorded becomes -1 and the entry is read anyway, bounded by the running
    // check below; an entry declaring more than the cap is skipped whole.
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (!path || size > kMaxEntryBytes) continue;
    Bytes data;
    if (size > 0) data.reserve(static_cast<std::size_t>(size));
    std::uint8_t buffer[16384];
    bool ok = true;
    while (true) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (got == 0) break;
      // The cap is checked on every chunk, so an entry whose real size exceeds its header still
      // stops at kMaxEntryBytes.
      if (got < 0 || static_cast<la_int64_t>(data.size()) + got > kMaxEntryBytes) {
        ok = false;
        break;
      }
      data.insert(data.end(), buffer, buffer + got);
    }
    if (!ok) {
      const char* why = archive_error_string(reader.get());
      return fail(fmt::format("damaged entry {}: {}", path, why ? why : "too large"));
    }
    // When two entries fold to the same name, the later one replaces the earlier.
    skin.files_[FoldSkinName(path)] = std::move(data);
  }
  if (skin.files_.empty()) return fail("the skin zip holds no files");
  return skin;
}

const Bytes* SkinArchive::Find(std::string_view name) const {
  const auto it = files_.find(FoldSkinName(name));
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::string> SkinArchive::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, data] : files_) names.push_back(name);
  return names;
}

bool SetResourceZip(std::span<const std::uint8_t> zip, std::string* error) {
  std::string why;
  // The result is installed even when reading failed, so a partial or empty archive replaces the
  // previous skin.
  auto skin = std::make_shared<SkinArchive>(SkinArchive::Read(zip, &why));
  {
    std::lock_guard lock(g_skin_mutex);
    g_skin = std::move(skin);
  }
  if (error) *error = why;
  return why.empty();
}

void ClearSkin() {
  std::lock_guard lock(g_skin_mutex);
  g_skin = std::make_shared<SkinArchive>();
}

std::shared_ptr<const SkinArchive> CurrentSkin() {
  std::lock_guard lock(g_skin_mutex);
  return g_skin;
}

}  // namespace ui
