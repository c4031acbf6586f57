#include "kits/archive/module/parallel_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kits/archive/module/entry_names.h"
#include "kits/archive/module/lzma2_units.h"
#include "kits/archive/module/sevenzip_layout.h"
#include "kits/archive/module/umask_lock.h"
#include "platform/signal_stack.h"
#include "platform/unique_fd.h"

namespace vantrel_archive {

namespace {

using platform::UniqueFd;

// Big enough that starting a decoder costs nothing next to the unit, small enough that
// two threads share the work of a 20 MiB component evenly.
constexpr uint64_t kMinUnitSize = uint64_t{4} << 20;
constexpr unsigned kMaxThreads = 8;
// The decoders of one extraction share this much memory at most (dictionary and buffers).
constexpr uint64_t kDecoderMemoryBudget = uint64_t{256} << 20;
constexpr uint64_t kDecoderBuffers = uint64_t{2} << 20;

std::string LastError() { return std::generic_category().message(errno); }

struct Job {
  size_t folder = 0;
  lzma2::Unit unit;
};

// A piece of an entry's data written by one job, for the entry's checksum.
struct Piece {
  size_t entry = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct CreatedFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<mode_t> final_mode;  // what it keeps once written, when creation could not give it
};

bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

class ParallelExtraction {
 public:
  ParallelExtraction(int archive_fd, sevenzip::Layout layout, std::vector<Job> jobs,
                     std::string root)
      : archive_fd_(archive_fd),
        layout_(std::move(layout)),
        jobs_(std::move(jobs)),
        root_(std::move(root)) {}

  Outcome Run() {
    root_fd_.Reset(open(root_.empty() ? "/" : root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_.Valid())
      return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot open folder " + Quote(root_) + ": " + LastError());
    Outcome result;
    try {
      result = CreateEntries();
      if (result.Ok()) result = WriteData();
      if (result.Ok()) result = CheckDigests();
      if (result.Ok()) result = Finish();
    } catch (...) {
      RemoveCreatedFiles();  // the entry point reports what was thrown
      throw;
    }
    if (!result.Ok()) RemoveCreatedFiles();
    return result;
  }

 private:
  // Opens (creating when missing) the folder at the first count components below the
  // root. A link or a file in the way is replaced by a folder: nothing is written through
  // links. mode is for the last component when it is created.
  UniqueFd OpenFolder(const std::vector<std::string>& parts, size_t count, mode_t mode,
                      std::string& error) {
    UniqueFd current(fcntl(root_fd_.Get(), F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < count && current.Valid(); ++i) {
      const char* part = parts[i].c_str();
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int fd = openat(current.Get(), part, kFlags);
      if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        if (unlinkat(current.Get(), part, 0) != 0) break;
        errno = ENOENT;
      }
      if (fd < 0 && errno == ENOENT) {
        int made;
        {
          std::lock_guard lock(UmaskMutex());
          made = mkdirat(current.Get(), part, i + 1 == count ? mode : 0777);
        }
        if (made != 0 && errno != EEXIST) break;
        fd = openat(current.Get(), part, kFlags);
        if (fd >= 0) KeepFolderWritable(fd);
      }
      if (fd < 0) break;
      current.Reset(fd);
      if (i + 1 == count) return current;
    }
    if (count == 0 && current.Valid()) return current;
    error = LastError();
    return UniqueFd();
  }

  // A folder made without owner write or search permission could not take its files;
  // it gets them until the end.
  void KeepFolderWritable(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_mode & S_IRWXU) == S_IRWXU) return;
    if (fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0)
      folder_modes_.push_back({st.st_dev, st.st_ino, st.st_mode & 07777});
  }

  // Every entry is created, in order, before any data is decoded: files empty and
  // exclusive, folders with their parents.
  Outcome CreateEntries() {
    files_.assign(layout_.entries.size(), {});
    for (size_t i = 0; i < layout_.entries.size(); ++i) {
      const sevenzip::Entry& entry = layout_.entries[i];
      const std::vector<std::string> parts = SplitPath(entry.name);
      if (parts.empty()) continue;  // the folder itself
      std::string error;
      if (entry.is_folder) {
        UniqueFd folder = OpenFolder(parts, parts.size(), entry.permissions & 0777, error);
        if (!folder.Valid())
          return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot extract " + Quote(entry.name) + ": " + error);
        continue;
      }
      UniqueFd parent = OpenFolder(parts, parts.size() - 1, 0777, error);
      if (!parent.Valid())
        return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot extract " + Quote(entry.name) + ": " + error);
      const char* leaf = parts.back().c_str();
      if (unlinkat(parent.Get(), leaf, 0) != 0 && errno != ENOENT)
        return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot extract " + Quote(entry.name) + ": " + LastError());
      UniqueFd file;
      {
        std::lock_guard lock(UmaskMutex());
        file.Reset(openat(parent.Get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          entry.permissions & 0777));
      }
      struct stat st {};
      if (!file.Valid() || fstat(file.Get(), &st) != 0)
        return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot extract " + Quote(entry.name) + ": " + LastError());
      CreatedFile& created = files_[i];
      created = {st.st_dev, st.st_ino, std::nullopt};
      created_.push_back(i);
      // The data goes in through a second open, which needs owner write permission.
      if ((st.st_mode & S_IWUSR) == 0) {
        created.final_mode = st.st_mode & 07777;
        if (fchmod(file.Get(), *created.final_mode | S_IWUSR) != 0)
          return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot extract " + Quote(entry.name) + ": " + LastError());
      }
    }
    return {};
  }

  // The entries of each folder with data, by where their data starts.
  void IndexData() {
    by_offset_.assign(layout_.folders.size(), {});
    for (size_t i = 0; i < layout_.entries.size(); ++i) {
      const sevenzip::Entry& entry = layout_.entries[i];
      if (!entry.is_folder && entry.size > 0) by_offset_[entry.folder].push_back(i);
    }
    for (auto& entries : by_offset_)
      std::sort(entries.begin(), entries.end(), [&](size_t a, size_t b) {
        return layout_.entries[a].offset < layout_.entries[b].offset;
      });
  }

  unsigned ThreadCount() const {
    // A decoder's dictionary is at most its unit's length (see DecodeUnit).
    uint64_t dictionary = 0;
    for (const Job& job : jobs_)
      dictionary = std::max<uint64_t>(
          dictionary, lzma2::DecoderDictionary(layout_.folders[job.folder].dictionary_size, job.unit.unpacked_size));
    const uint64_t per_decoder = dictionary + kDecoderBuffers;
    const uint64_t by_memory = std::max<uint64_t>(1, kDecoderMemoryBudget / per_decoder);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::min<uint64_t>({cores, kMaxThreads, by_memory, jobs_.size()}));
  }

  Outcome WriteData() {
    IndexData();
    pieces_.assign(jobs_.size(), {});
    job_errors_.assign(jobs_.size(), {});
    const unsigned threads = ThreadCount();
    if (threads <= 1) {
      DecodeJobs();
    } else {
      std::vector<std::thread> workers;
      workers.reserve(threads - 1);
      try {
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { platform::UseSignalStack(); DecodeJobs(); });
      } catch (const std::system_error&) {
        // Fewer threads than planned still extract everything.
      }
      DecodeJobs();
      for (std::thread& worker : workers) worker.join();
    }
    for (const Outcome& error : job_errors_)
      if (!error.Ok()) return error;
    return {};
  }

  void DecodeJobs() {
    for (;;) {
      const size_t index = next_job_.fetch_add(1);
      if (index >= jobs_.size() || stop_.load()) return;
      Outcome result;
      try {
        result = DecodeJob(index);
      } catch (const std::bad_alloc&) {
        result = Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "out of memory");
      } catch (...) {
        result = Fail(VANTREL_ARCHIVE_INTERNAL_ERROR, "unexpected failure while decoding");
      }
      if (!result.Ok()) {
        job_errors_[index] = std::move(result);
        stop_.store(true);
        return;
      }
    }
  }

  Outcome DecodeJob(size_t index) {
    const Job& job = jobs_[index];
    const std::vector<size_t>& entries = by_offset_[job.folder];
    std::vector<Piece>& pieces = pieces_[index];
    // The entry being written and its open file, kept across output blocks.
    size_t open_entry = SIZE_MAX;
    UniqueFd file;
    Outcome failure;
    // Where the output has got to: damage found next lies in the entry there.
    uint64_t reached = job.unit.unpacked_offset;
    auto sink = [&](const uint8_t* data, size_t size, uint64_t offset) -> bool {
      if (stop_.load()) return false;
      reached = offset + size;
      // The first entry whose data ends after offset.
      auto it = std::upper_bound(entries.begin(), entries.end(), offset, [&](uint64_t at, size_t e) {
        const sevenzip::Entry& entry = layout_.entries[e];
        return at < entry.offset + entry.size;
      });
      while (size > 0 && it != entries.end()) {
        const sevenzip::Entry& entry = layout_.entries[*it];
        if (offset < entry.offset) {  // bytes of no entry (empty streams) are skipped
          const uint64_t gap = std::min<uint64_t>(size, entry.offset - offset);
          data += gap;
          size -= static_cast<size_t>(gap);
          offset += gap;
          continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, entry.offset + entry.size - offset));
        if (open_entry != *it) {
          file = OpenCreated(*it);
          open_entry = *it;
          if (!file.Valid()) {
            failure = Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot write " + Quote(entry.name) + ": " + LastError());
            return false;
          }
        }
        if (!WriteAll(file.Get(), data, take, offset - entry.offset)) {
          failure = Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot write " + Quote(entry.name) + ": " + LastError());
          return false;
        }
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, data, take));
        if (!pieces.empty() && pieces.back().entry == *it) {
          Piece& last = pieces.back();
          last.crc = static_cast<uint32_t>(crc32_combine64(last.crc, crc, static_cast<z_off64_t>(take)));
          last.size += take;
        } else {
          pieces.push_back({*it, take, crc});
        }
        data += take;
        size -= take;
        offset += take;
        if (offset == entry.offset + entry.size) ++it;
      }
      return true;
    };
    const std::string error = lzma2::DecodeUnit(archive_fd_, job.unit,
                                                layout_.folders[job.folder].dictionary_size, sink);
    if (!failure.Ok()) return failure;
    if (error.empty() || stop_.load()) return {};  // a job that failed first says why
    return Fail(VANTREL_ARCHIVE_DATA_ERROR, "cannot read " + Quote(EntryAt(job.folder, reached)) + ": " + error);
  }

  // The entry whose data holds the given output offset of a folder (or the last one
  // before it): what a user can look for when the data there is damaged.
  std::string EntryAt(size_t folder, uint64_t offset) const {
    std::string name;
    for (size_t e : by_offset_[folder]) {
      const sevenzip::Entry& entry = layout_.entries[e];
      if (entry.offset > offset) break;
      name = entry.name;
    }
    if (!name.empty()) return name;
    return "data";
  }

  // Opens a file this extraction created, and only that file: anything put in its place
  // since is refused.
  UniqueFd OpenCreated(size_t entry) {
    UniqueFd fd(openat(root_fd_.Get(), layout_.entries[entry].name.c_str(),
                       O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) return UniqueFd();
    if (st.st_dev != files_[entry].device || st.st_ino != files_[entry].inode) {
      errno = EEXIST;
      return UniqueFd();
    }
    return fd;
  }

  Outcome CheckDigests() {
    std::vector<uint32_t> crcs(layout_.entries.size(), 0);
    for (const std::vector<Piece>& pieces : pieces_)  // jobs are in data order
      for (const Piece& piece : pieces)
        crcs[piece.entry] = static_cast<uint32_t>(
            crc32_combine64(crcs[piece.entry], piece.crc, static_cast<z_off64_t>(piece.size)));
    for (size_t i = 0; i < layout_.entries.size(); ++i) {
      const sevenzip::Entry& entry = layout_.entries[i];
      if (entry.is_folder || !entry.crc || *entry.crc == crcs[i]) continue;
      return Fail(VANTREL_ARCHIVE_DATA_ERROR, "cannot read " + Quote(entry.name) + ": checksum mismatch");
    }
    return {};
  }

  static timespec Time(const std::optional<sevenzip::FileTime>& time) {
    if (!time) return timespec{0, UTIME_OMIT};
    return timespec{static_cast<time_t>(time->seconds), time->nanoseconds};
  }

  // Times and modes go through descriptors of what this extraction made, never through a
  // path that something put in the folder since could redirect.
  static bool SetTimes(int fd, const sevenzip::Entry& entry) {
    if (!entry.modified && !entry.accessed) return true;
    const timespec times[2] = {Time(entry.accessed), Time(entry.modified)};
    return futimens(fd, times) == 0;
  }

  Outcome Finish() {
    for (size_t i : created_) {
      const sevenzip::Entry& entry = layout_.entries[i];
      UniqueFd file = OpenCreated(i);
      const std::optional<mode_t>& mode = files_[i].final_mode;
      if (!file.Valid() || (mode && fchmod(file.Get(), *mode) != 0) || !SetTimes(file.Get(), entry))
        return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot finish " + Quote(entry.name) + ": " + LastError());
    }
    // Folders after their files, deepest first, so that later writes do not move their times.
    std::vector<size_t> folders;
    for (size_t i = 0; i < layout_.entries.size(); ++i)
      if (layout_.entries[i].is_folder) folders.push_back(i);
    std::stable_sort(folders.begin(), folders.end(), [&](size_t a, size_t b) {
      return layout_.entries[a].name.size() > layout_.entries[b].name.size();
    });
    for (size_t i : folders) {
      const sevenzip::Entry& entry = layout_.entries[i];
      if (!entry.modified && !entry.accessed) continue;
      UniqueFd folder(openat(root_fd_.Get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder.Valid() || !SetTimes(folder.Get(), entry))
        return Fail(VANTREL_ARCHIVE_WRITE_FAILED, "cannot finish " + Quote(entry.name) + ": " + LastError());
    }
    for (const FolderMode& folder : folder_modes_) RestoreFolderMode(folder);
    return {};
  }

  struct FolderMode {
    dev_t device;
    ino_t inode;
    mode_t mode;
  };

  void RestoreFolderMode(const FolderMode& folder) {
    for (const sevenzip::Entry& entry : layout_.entries) {
      if (!entry.is_folder) continue;
      UniqueFd fd(openat(root_fd_.Get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (fd.Valid() && fstat(fd.Get(), &st) == 0 && st.st_dev == folder.device &&
          st.st_ino == folder.inode) {
        fchmod(fd.Get(), folder.mode);
        return;
      }
    }
  }

  // A failed extraction leaves no file of its own behind: none of them is known whole.
  void RemoveCreatedFiles() {
    for (size_t i : created_) {
      UniqueFd fd = OpenCreated(i);
      if (fd.Valid()) unlinkat(root_fd_.Get(), layout_.entries[i].name.c_str(), 0);
    }
    for (const sevenzip::Entry& entry : layout_.entries) RemoveEmptyFolders(root_, root_ + "/" + entry.name);
  }

  const int archive_fd_;
  sevenzip::Layout layout_;
  std::vector<Job> jobs_;
  std::string root_;
  UniqueFd root_fd_;
  std::vector<CreatedFile> files_;  // by entry index
  std::vector<size_t> created_;     // entries whose files were created
  std::vector<FolderMode> folder_modes_;
  std::vector<std::vector<size_t>> by_offset_;
  std::vector<std::vector<Piece>> pieces_;  // by job, each written by the thread running it
  std::vector<Outcome> job_errors_;         // likewise
  std::atomic<size_t> next_job_{0};
  std::atomic<bool> stop_{false};
};

// Names this path can create without judging anything libarchive would judge: safe, each
// once, a file never standing where another entry needs a folder, only the folder itself
// without a name.
bool NamesFitThisPath(const sevenzip::Layout& layout) {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  for (const sevenzip::Entry& entry : layout.entries) {
    if (!IsSafeRelativeName(entry.name)) return false;
    const std::vector<std::string> parts = SplitPath(entry.name);
    if (parts.empty() && !entry.is_folder) return false;
    // Later steps open entries by their stored names: those must be the plain path.
    std::string plain;
    for (const std::string& part : parts) plain += (plain.empty() ? "" : "/") + part;
    if (!parts.empty() && plain != entry.name) return false;
    std::string path;
    for (size_t i = 0; i < parts.size(); ++i) {
      path += (i == 0 ? "" : "/") + parts[i];
      const bool last = i + 1 == parts.size();
      if (last && !entry.is_folder) {
        if (folders.count(path) != 0 || !files.insert(path).second) return false;
      } else {
        if (files.count(path) != 0) return false;
        folders.insert(path);
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Outcome> ExtractInParallel(const std::string& archive_path, const std::string& root) {
  UniqueFd archive(open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!archive.Valid() || fstat(archive.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  std::optional<sevenzip::Layout> layout =
      sevenzip::ReadLayout(archive.Get(), static_cast<uint64_t>(st.st_size));
  if (!layout || !NamesFitThisPath(*layout)) return std::nullopt;

  std::vector<Job> jobs;
  for (size_t f = 0; f < layout->folders.size(); ++f) {
    const sevenzip::Folder& folder = layout->folders[f];
    std::optional<std::vector<lzma2::Unit>> units =
        lzma2::SplitIntoUnits(archive.Get(), folder.pack_offset, folder.pack_size, kMinUnitSize);
    if (!units || units->empty()) return std::nullopt;
    const lzma2::Unit& last = units->back();
    if (last.unpacked_offset + last.unpacked_size != folder.unpack_size) return std::nullopt;
    for (const lzma2::Unit& unit : *units) jobs.push_back({f, unit});
  }
  return ParallelExtraction(archive.Get(), std::move(*layout), std::move(jobs), root).Run();
}

}  // namespace vantrel_archive
