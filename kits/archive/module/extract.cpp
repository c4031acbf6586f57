#include "kits/archive/module/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kits/archive/module/entry_names.h"
#include "kits/archive/module/parallel_extract.h"
#include "kits/archive/module/umask_lock.h"

namespace vantrel_archive {

namespace {

constexpr size_t kReadBlockSize = size_t{1} << 20;

// Entry names and links are checked here before libarchive sees them; its own guards stay
// on behind ours. ARCHIVE_EXTRACT_PERM is left out on purpose: modes then go through the
// process umask, which keeps the executable bits setups need but never restores setuid or
// setgid, and never leaves world-writable files from archives made elsewhere. UNLINK
// replaces an existing file instead of writing into it (it may be a link to elsewhere).
constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

class Extraction {
 public:
  Extraction(std::string archive_path, std::string root)
      : archive_path_(std::move(archive_path)), root_(std::move(root)) {}

  Outcome Run() {
    Outcome result = Open();
    if (result.Ok()) result = ExtractAll();
    if (result.Ok() && archive_write_close(writer_.get()) < ARCHIVE_WARN)
      result = Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                    "cannot finish extraction: " + ErrorText(writer_.get()));
    writer_.reset();  // closes a file left open by a failed entry
    if (!result.Ok()) RemoveCreated();
    Outcome links = RemoveLinksLeavingFolder();
    if (result.Ok()) result = links;
    return result;
  }

 private:
  Outcome Open() {
    int fd = open(archive_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return Fail(VANTREL_ARCHIVE_OPEN_FAILED,
                  "cannot open archive " + Quote(archive_path_) + ": " + std::generic_category().message(errno));
    close(fd);
    reader_.reset(archive_read_new());
    {
      std::lock_guard lock(UmaskMutex());
      writer_.reset(archive_write_disk_new());
    }
    if (!reader_ || !writer_) return Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "out of memory");
    archive_read_support_format_7zip(reader_.get());
    if (archive_read_open_filename(reader_.get(), archive_path_.c_str(), kReadBlockSize) !=
        ARCHIVE_OK)
      return Fail(VANTREL_ARCHIVE_BAD_FORMAT, Quote(archive_path_) +
                                                   " is not a readable 7z archive: " +
                                                   ErrorText(reader_.get()));
    archive_write_disk_set_options(writer_.get(), kDiskFlags);
    return {};
  }

  Outcome ExtractAll() {
    for (bool first = true;; first = false) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(reader_.get(), &entry);
      if (r == ARCHIVE_EOF) return {};
      if (r < ARCHIVE_WARN)
        return Fail(first ? VANTREL_ARCHIVE_BAD_FORMAT : VANTREL_ARCHIVE_DATA_ERROR,
                    "cannot read archive " + Quote(archive_path_) + ": " +
                        ErrorText(reader_.get()));
      Outcome result = ExtractEntry(entry);
      if (!result.Ok()) return result;
    }
  }

  Outcome ExtractEntry(archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr)
      return Fail(VANTREL_ARCHIVE_BAD_FORMAT, "an entry name cannot be read as UTF-8");
    const std::string name = raw_name;
    if (!IsSafeRelativeName(name))
      return Refuse(name, "its path is absolute or climbs out with '..'");

    const char* hardlink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (hardlink != nullptr) {
      if (!IsSafeRelativeName(hardlink) || !PathHasNoSymlink(root_, hardlink))
        return Refuse(name, "its hard link target " + Quote(hardlink) + " is outside");
      archive_entry_copy_hardlink(entry, (root_ + "/" + hardlink).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !SymlinkStaysInside(root_, name, target))
        return Refuse(name, "its link target " + Quote(target ? target : "") +
                                " points outside the folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Refuse(name, "it is a device, pipe or socket");
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));

    const std::string full_path = root_ + "/" + name;
    archive_entry_copy_pathname(entry, full_path.c_str());
    int written;
    {
      std::lock_guard lock(UmaskMutex());
      written = archive_write_header(writer_.get(), entry);
    }
    created_.push_back(full_path);
    if (written < ARCHIVE_WARN)
      return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                  "cannot extract " + Quote(name) + ": " + ErrorText(writer_.get()));
    if (type == AE_IFLNK && hardlink == nullptr) links_.push_back(name);

    if (type == AE_IFREG) {
      Outcome copied = CopyData(name);
      if (!copied.Ok()) return copied;
    }
    if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN)
      return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                  "cannot finish " + Quote(name) + ": " + ErrorText(writer_.get()));
    return {};
  }

  Outcome CopyData(const std::string& name) {
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(reader_.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) return {};
      // A checksum mismatch comes back as a warning; damaged data is a failure here.
      if (r != ARCHIVE_OK)
        return Fail(VANTREL_ARCHIVE_DATA_ERROR,
                    "cannot read " + Quote(name) + ": " + ErrorText(reader_.get()));
      if (archive_write_data_block(writer_.get(), block, size, offset) != ARCHIVE_OK)
        return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                    "cannot write " + Quote(name) + ": " + ErrorText(writer_.get()));
    }
  }

  // Links are judged when created, but a later entry can change what an earlier link
  // resolves through. Judge them again on the final tree and remove any that leave it.
  Outcome RemoveLinksLeavingFolder() {
    Outcome result;
    for (const std::string& name : links_) {
      const std::string path = root_ + "/" + name;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = readlink(path.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n > 0 && static_cast<size_t>(n) < static_cast<size_t>(st.st_size) + 1 &&
          SymlinkStaysInside(root_, name, target))
        continue;
      unlink(path.c_str());
      if (result.Ok()) result = Refuse(name, "its link target " + Quote(target) +
                                                 " points outside the folder");
    }
    return result;
  }

  // A failed extraction leaves nothing of the archive: none of it is known whole. Files go
  // first, then the folders left empty; a folder holding what was there before stays.
  void RemoveCreated() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      struct stat st {};
      if (lstat(it->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(it->c_str());
    }
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) RemoveEmptyFolders(root_, *it);
  }

  static Outcome Refuse(const std::string& name, const std::string& why) {
    return Fail(VANTREL_ARCHIVE_UNSAFE_ENTRY, "entry " + Quote(name) + " refused: " + why);
  }

  std::string archive_path_;
  std::string root_;
  std::unique_ptr<archive, ReaderFree> reader_;
  std::unique_ptr<archive, WriterFree> writer_;
  std::vector<std::string> links_;  // relative names of the links created
  std::vector<std::string> created_;  // full paths of the entries written, in order
};

}  // namespace

Outcome ExtractArchive(const char* archive_path, const char* folder) {
  if (archive_path == nullptr || *archive_path == '\0' || folder == nullptr || *folder == '\0')
    return Fail(VANTREL_ARCHIVE_INVALID_ARGUMENT, "archive path and folder must be given");
  // The folder itself must not be a link: its real path would be somewhere else, and the
  // extraction would write there (a link left where a component folder was removed).
  struct stat own {};
  if (lstat(folder, &own) == 0 && S_ISLNK(own.st_mode))
    return Fail(VANTREL_ARCHIVE_UNSAFE_ENTRY,
                Quote(folder) + " is a symbolic link; nothing is extracted through it");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                "cannot create folder " + Quote(folder) + ": " + ec.message());
  if (lstat(folder, &own) != 0 || S_ISLNK(own.st_mode))
    return Fail(VANTREL_ARCHIVE_UNSAFE_ENTRY,
                Quote(folder) + " is a symbolic link; nothing is extracted through it");
  // The real path of the folder: libarchive refuses to write through any link on the way,
  // including links among the folder's own parents.
  char* real = realpath(folder, nullptr);
  if (real == nullptr)
    return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                "cannot resolve folder " + Quote(folder) + ": " + std::generic_category().message(errno));
  std::string root = real;
  free(real);
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(VANTREL_ARCHIVE_WRITE_FAILED, Quote(folder) + " is not a folder");
  if (root == "/") root.clear();  // joined names then start with a single '/'
  if (std::optional<Outcome> done = ExtractInParallel(archive_path, root)) return *done;
  return Extraction(archive_path, std::move(root)).Run();
}

}  // namespace vantrel_archive
