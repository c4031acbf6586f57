/*
 * Extracts one component archive with retries, either on the caller's thread or on a thread of its
 * own. ExtractWithRetry clears the folder, loads the archive library and extracts, once per
 * attempt, and keeps each attempt's result. ExtractionAhead runs it on a thread, and Wait hands
 * the results over after joining.
 */
#include "impl/component_extraction.h"

#include <utility>

#include "common/base/remove_tree.h"
#include "kits/archive/archive_extractor.h"
#include "kits/archive/bit7z_library.h"
#include "platform/signal_stack.h"

namespace impl {

std::vector<archive_kit::ArchiveResult> ExtractWithRetry(const ExtractionPaths& paths, int attempts) {
  std::vector<archive_kit::ArchiveResult> results;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    archive_kit::ArchiveResult result;
    // A path outside the machine prefix fails each attempt in the same way, so every attempt
    // records this result.
    if (!paths.folder || !paths.archive || !paths.library) {
      result = {VANTREL_ARCHIVE_INVALID_ARGUMENT, "path outside the machine prefix"};
    } else {
      // What cannot be removed is not extracted over: it may be a link to elsewhere.
      if (!base::RemoveTreeWithRetry(*paths.folder)) {
        result = {VANTREL_ARCHIVE_WRITE_FAILED, "cannot remove " + paths.folder->string() + " left from before"};
      } else {
        const archive_kit::Bit7zLibrary library(paths.library->string());
        result = library.IsLoaded()
                     ? archive_kit::ArchiveExtractor(library).Extract(paths.archive->string(), paths.folder->string())
                     : library.LoadResult();
      }
    }
    results.push_back(std::move(result));
    // With three attempts and a success on the second, results holds one failure and then the
    // success.
    if (results.back().Ok()) break;
  }
  // Nothing of an archive that did not extract whole stays behind.
  if (!results.back().Ok() && paths.folder)
    base::RemoveTreeWithRetry(*paths.folder);
  return results;
}

bool ExtractionAheadUseful() { return std::thread::hardware_concurrency() >= 2; }

// thread_ is declared after attempts_, so the vector exists before the thread writes into it.
ExtractionAhead::ExtractionAhead(std::size_t index, ExtractionPaths paths, int attempts)
    : index_(index),
      thread_([this, paths = std::move(paths), attempts] {
        platform::UseSignalStack();
        attempts_ = ExtractWithRetry(paths, attempts);
      }) {}

ExtractionAhead::~ExtractionAhead() {
  if (thread_.joinable()) thread_.join();
}

std::vector<archive_kit::ArchiveResult> ExtractionAhead::Wait() {
  if (thread_.joinable()) thread_.join();
  // The join above orders the thread's write before this read.
  return std::move(attempts_);
}

}  // namespace impl
