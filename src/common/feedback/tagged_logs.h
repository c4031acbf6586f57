#pragma once
// The log files a diagnosis collects: which sources, in which order, under which tag, and
// the copy of one source's log files into the staging folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace feedback {

// A log longer than this is copied as its last kLogTailBytes only, starting at a line: a
// runaway log (gigabytes) must not make the package impossible to pack and upload, and
// what support needs is the end of it, where the trouble was written.
inline constexpr std::uint64_t kLogTailBytes = std::uint64_t{32} << 20;

// The log folder the cloud-gaming component keeps under the user's temporary folder.
inline constexpr std::string_view kCloudGamingLogFolder = "VantrelCloudSdk";

struct LogSource {
  std::string tag;
  std::filesystem::path path;  // host path: a file or a folder
};

// The sources in the order a diagnosis processes them (folders of the product as they are
// now; a source that is missing is kept and later skipped).
std::vector<LogSource> DiagnosisLogSources();

// "1.2.3.4": four dot-separated groups of decimal digits.
bool IsFourPartVersion(std::string_view name);

// True for the names a diagnosis copies: ending with ".log" or ".xlog", or beginning with
// "logcatd", "tombstone" or "context_menu".
bool IsCollectedLogName(std::string_view name);

// Copies the log files of `source` (a file alone, or every file of a folder at any depth)
// into `staging` as "<tag><file name>". Nothing happens for a missing source; a name
// already in the staging folder keeps its first copy; copy errors are skipped. Links are
// never followed out of the source folder (a source that is itself a link is skipped),
// only regular files are read, and a file longer than kLogTailBytes is cut to its tail.
// The number of files copied.
int CopyTaggedLogs(std::string_view tag, const std::filesystem::path& source, const std::filesystem::path& staging);

// Copies at most the last `tail_bytes` of `from` (starting after the first line break
// of the tail when the file is longer) to the new file `to`. False on any error, with
// nothing left at `to`.
bool CopyFileTail(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t tail_bytes);

}  // namespace feedback
