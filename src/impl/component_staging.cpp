/*
 * Computes the staging paths beside the component folders, clears what an earlier run left there,
 * and decides from the archive size and the drive's free space whether a component's files fit.
 * SwapStagedFolder completes a staged install by swapping the folder in, and it deletes the staged
 * path whenever a swap was attempted.
 */
#include "impl/component_staging.h"

#include <system_error>

#include "common/base/remove_tree.h"
#include "platform/folder_swap.h"
#include "platform/paths.h"
#include "platform/prefix.h"

namespace impl {
namespace {

// 7z packs the components' binaries about 2:1; text and resources pack tighter.
constexpr std::uint64_t kUnpackFactor = 4;

}  // namespace

std::string StagingRoot(const std::string& data_directory) { return data_directory + "\\Component.staging"; }

std::string StagingFolder(const std::string& data_directory, const task::Component& component) {
  return StagingRoot(data_directory) + "\\" + component.name;
}

bool CleanStagingLeftovers(const std::string& data_directory) {
  const auto root = platform::ToHostPath(StagingRoot(data_directory));
  return root && base::RemoveTreeWithRetry(*root);
}

std::uint64_t UnpackedSizeEstimate(std::uint64_t archive_bytes) {
  // Saturates instead of overflowing: any archive above UINT64_MAX / 4 bytes is taken to need
  // UINT64_MAX bytes. For example, a 1 GiB archive needs 4 GiB.
  constexpr std::uint64_t kMax = UINT64_MAX / kUnpackFactor;
  return archive_bytes > kMax ? UINT64_MAX : archive_bytes * kUnpackFactor;
}

bool StagingFits(const std::string& folder, const std::string& archive) {
  // Only a drive-letter path such as "C:\..." can be checked; any other form counts as not
  // fitting.
  if (folder.size() < 2 || folder[1] != ':') return false;
  const auto drive = platform::FindDrive(folder[0]);
  const auto host_archive = platform::ToHostPath(archive);
  if (!drive || !host_archive) return false;
  std::error_code ec;
  const std::uintmax_t archive_bytes = std::filesystem::file_size(*host_archive, ec);
  // An archive whose size cannot be read counts as not fitting, not as zero bytes.
  if (ec) return false;
  return drive->free_bytes >= UnpackedSizeEstimate(archive_bytes);
}

archive_kit::ArchiveResult SwapStagedFolder(const std::optional<std::filesystem::path>& staged,
                                            const std::optional<std::filesystem::path>& folder) {
  if (!staged || !folder) return {VANTREL_ARCHIVE_INVALID_ARGUMENT, "path outside the machine prefix"};
  std::error_code ec;
  // On a first install the parent folder may be missing. If creating it fails, the staged folder
  // is removed and a write failure naming the parent is returned.
  std::filesystem::create_directories(folder->parent_path(), ec);
  std::string error;
  if (ec || !platform::SwapInFolder(*staged, *folder, &error)) {
    base::RemoveTreeWithRetry(*staged);
    return {VANTREL_ARCHIVE_WRITE_FAILED, ec ? "cannot create " + folder->parent_path().string() : error};
  }
  // The old folder now sits where the staged one was; one that cannot go yet is removed
  // at the start of the next run.
  base::RemoveTreeWithRetry(*staged);
  return {};
}

}  // namespace impl
