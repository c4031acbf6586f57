#pragma once
// Replacing a file so that a reader, or the next run after a crash, sees either the old
// file or the whole new one, never a part: the bytes go to a new temporary file in the
// same folder (never through a link planted there), are synced, renamed over the target,
// and the folder is synced so the rename itself survives a power loss.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Content written piece by piece. Until Commit succeeds the target is untouched; a writer
// destroyed uncommitted removes its temporary file.
class AtomicFileWriter {
 public:
  // `mode` is the new file's permission bits (the umask does not apply).
  explicit AtomicFileWriter(std::filesystem::path target, mode_t mode = 0644);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False once anything failed; error() says what.
  bool ok() const { return fd_ >= 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  // The errno of the failure; 0 while ok().
  int error_number() const { return error_number_; }
  // The temporary file's descriptor, for writers that need one (-1 after a failure).
  int fd() const { return fd_; }

  bool Write(std::string_view bytes);
  // Sync, rename over the target, sync the folder. False (and the target untouched, the
  // temporary file removed) on any failure so far or now.
  bool Commit();

 private:
  void Fail(const std::string& what);
  void Discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::string error_;
  int error_number_ = 0;
};

// Removes the temporary files that writers for `target` left behind when the process
// was killed before Commit; other files in the folder, those of other targets included,
// stay. Only while no writer for `target` runs.
void RemoveLeftoverTemporaries(const std::filesystem::path& target);

// The whole content at once. 0, or the errno of the failure (with *error saying what).
int WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                        std::string* error = nullptr, mode_t mode = 0644);

}  // namespace platform
