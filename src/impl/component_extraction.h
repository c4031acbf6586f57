#pragma once
// The extraction of one component archive, apart from the install around it, so that it
// can run on a thread of its own: host paths in, the result of every attempt out. Nothing
// here logs or touches the configuration; the install reports the attempts in its own
// order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kits/archive/archive_result.h"

namespace impl {

struct ExtractionPaths {
  // Empty when the Windows path lies outside the machine prefix.
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> archive;
  std::optional<std::filesystem::path> library;
};

// Each attempt removes what the folder holds, then extracts the archive into it; stops at
// the first success. The last result is the outcome; the ones before it failed. A folder
// (or a link in its place) that cannot be removed fails the attempt with
// VANTREL_ARCHIVE_WRITE_FAILED and nothing is extracted. When every attempt failed the
// folder is removed: nothing of an archive that did not extract whole stays.
std::vector<archive_kit::ArchiveResult> ExtractWithRetry(const ExtractionPaths& paths, int attempts);

// True when a second extraction may run beside the one of the install thread: only with
// a second core to decode on.
bool ExtractionAheadUseful();

// An ExtractWithRetry running on its own thread. The owner waits for it; the destructor
// waits too, so the thread never outlives its owner.
class ExtractionAhead {
 public:
  ExtractionAhead(std::size_t index, ExtractionPaths paths, int attempts);
  ~ExtractionAhead();
  ExtractionAhead(const ExtractionAhead&) = delete;
  ExtractionAhead& operator=(const ExtractionAhead&) = delete;

  // The position in the task's component list of the component being extracted.
  std::size_t index() const { return index_; }
  // Waits for the extraction to end and hands over its attempts.
  std::vector<archive_kit::ArchiveResult> Wait();

 private:
  std::size_t index_;
  std::vector<archive_kit::ArchiveResult> attempts_;  // written by the thread, read after join
  std::thread thread_;
};

}  // namespace impl
