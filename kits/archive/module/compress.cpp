/*
 * Builds a 7z archive with libarchive, deflate at level 6, in a temporary file beside the target.
 * CompressArchive first validates every argument and item name, then opens the pending file and
 * the writer. It adds items in order through one Compression object, which shares the writer and
 * reuses one copy buffer. It then closes the writer before committing. Each step returns at its
 * first failure with an Outcome code and message, and Commit is not reached in that case.
 */
#include "kits/archive/module/compress.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kits/archive/module/entry_names.h"
#include "platform/atomic_file.h"

namespace vantrel_archive {

namespace {

// One MiB per read. The buffer is allocated on the first regular file and reused for all later
// ones.
constexpr size_t kCopyBlockSize = size_t{1} << 20;
constexpr const char* kMethod = "deflate";
constexpr const char* kLevel = "6";

// Deleters, so unique_ptr frees the writer and entries on every early return.
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string SystemError(int error) { return std::generic_category().message(error); }

// archive_error_string returns null when libarchive recorded no message.
std::string ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class Compression {
 public:
  explicit Compression(archive* writer) : writer_(writer) {}

  // Type and size come from fstat on the opened descriptor, so they describe the same file that is
  // then read. open follows symbolic links, so a link is stored as its target's contents.
  Outcome Add(const vantrel_archive_item& item) {
    const std::string source = item.source_path;
    const std::string name = item.name_in_archive;
    Fd fd(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0)
      return Fail(VANTREL_ARCHIVE_SOURCE_FAILED,
                  "cannot open " + Quote(source) + ": " + SystemError(errno));
    // Devices, pipes and sockets are refused. A folder becomes an entry without data.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return Fail(VANTREL_ARCHIVE_SOURCE_FAILED,
                  Quote(source) + " is neither a regular file nor a folder");

    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    if (!entry) return Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "out of memory");
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_copy_pathname(entry.get(), name.c_str());
    // ARCHIVE_WARN is accepted. Only worse results, such as ARCHIVE_FAILED or ARCHIVE_FATAL, fail
    // the item.
    if (archive_write_header(writer_, entry.get()) < ARCHIVE_WARN)
      return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                  "cannot add " + Quote(name) + ": " + ErrorText(writer_));
    if (S_ISDIR(st.st_mode)) return {};
    return CopyData(fd.get(), source, name, static_cast<uint64_t>(st.st_size));
  }

 private:
  // Reads until end of file, or until more than expected bytes have arrived, and fails unless
  // exactly expected bytes were read. With expected 10, end of file after 8 gives total 8, and one
  // read of 12 stops at total 12. Both are reported as a size change. Bytes past expected are
  // never passed to the writer.
  Outcome CopyData(int fd, const std::string& source, const std::string& name,
                   uint64_t expected) {
    if (buffer_.empty()) buffer_.resize(kCopyBlockSize);
    uint64_t total = 0;
    for (;;) {
      ssize_t n = read(fd, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return Fail(VANTREL_ARCHIVE_SOURCE_FAILED,
                    "cannot read " + Quote(source) + ": " + SystemError(errno));
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      if (total > expected) break;
      const char* data = buffer_.data();
      size_t left = static_cast<size_t>(n);
      // archive_write_data may accept fewer bytes than offered, so the rest of the block is
      // offered again until all of it is written.
      while (left > 0) {
        la_ssize_t written = archive_write_data(writer_, data, left);
        if (written <= 0)
          return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                      "cannot compress " + Quote(name) + ": " + ErrorText(writer_));
        data += written;
        left -= static_cast<size_t>(written);
      }
    }
    // The size went into the entry header before the data; a file that changed length
    // meanwhile would be stored wrong.
    if (total != expected)
      return Fail(VANTREL_ARCHIVE_SOURCE_FAILED,
                  Quote(source) + " changed size while it was being compressed");
    return {};
  }

  archive* writer_;
  std::vector<char> buffer_;
};

}  // namespace

Outcome CompressArchive(const vantrel_archive_item* items, size_t count,
                        const char* archive_path) {
  // A count of zero with null items is accepted and yields an archive with no entries.
  if (archive_path == nullptr || *archive_path == '\0' || (count > 0 && items == nullptr))
    return Fail(VANTREL_ARCHIVE_INVALID_ARGUMENT, "archive path and items must be given");
  // Every item is checked before the pending file is opened, so a bad item fails before anything
  // is created for archive_path.
  for (size_t i = 0; i < count; ++i) {
    if (items[i].source_path == nullptr || *items[i].source_path == '\0' ||
        items[i].name_in_archive == nullptr)
      return Fail(VANTREL_ARCHIVE_INVALID_ARGUMENT, "item " + std::to_string(i) +
                                                        " lacks a source path or a name");
    // Names that our own extraction would refuse are refused here already.
    if (!IsSafeRelativeName(items[i].name_in_archive))
      return Fail(VANTREL_ARCHIVE_INVALID_ARGUMENT,
                  "name " + Quote(items[i].name_in_archive) +
                      " is not a relative path inside the archive");
  }

  // Written beside its final place and renamed at the end, so a failed or interrupted run
  // never leaves a truncated archive under that name.
  platform::AtomicFileWriter pending(archive_path);
  if (!pending.ok())
    return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                "cannot create " + Quote(archive_path) + ": " + SystemError(pending.error_number()));

  std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  if (!writer) return Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "out of memory");
  // Deflate at level 6: logs pack at gzip -6's ratio several times faster than with LZMA2
  // even at its fastest level (figures in bench/README.md), and 7-Zip reads it.
  if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression", kMethod) !=
          ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression-level", kLevel) !=
          ARCHIVE_OK ||
      archive_write_open_fd(writer.get(), pending.fd()) != ARCHIVE_OK)
    return Fail(VANTREL_ARCHIVE_INTERNAL_ERROR,
                "cannot start a 7z archive: " + ErrorText(writer.get()));

  Compression compression(writer.get());
  for (size_t i = 0; i < count; ++i) {
    Outcome added = compression.Add(items[i]);
    // The first failing item ends the call with its own outcome, before close and Commit.
    if (!added.Ok()) return added;
  }
  // The 7z headers are written at close; only a clean close makes a whole archive.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                "cannot finish " + Quote(archive_path) + ": " + ErrorText(writer.get()));
  if (!pending.Commit())
    return Fail(VANTREL_ARCHIVE_WRITE_FAILED,
                "cannot write " + Quote(archive_path) + ": " + pending.error());
  return {};
}

}  // namespace vantrel_archive
