#pragma once
// Where a component's new folder is made before it replaces the installed one: a staging
// folder beside the component folders, on the same file system, so that the swap is a
// rename and a component folder is always the old one or the new one, whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kits/archive/archive_result.h"
#include "task/component.h"

namespace impl {

// "<data directory>\Component.staging"
std::string StagingRoot(const std::string& data_directory);
// "<data directory>\Component.staging\<name>"
std::string StagingFolder(const std::string& data_directory, const task::Component& component);

// Removes whatever an earlier run left staged (a run killed mid-way, an old folder that
// could not go). True when nothing is left.
bool CleanStagingLeftovers(const std::string& data_directory);

// The room a component's unpacked files are taken to need: a generous multiple of its
// archive, since the archive does not say.
std::uint64_t UnpackedSizeEstimate(std::uint64_t archive_bytes);

// True when the drive of `folder` (a Windows path) has room for the unpacked archive
// beside the installed folder. An unknown drive or archive does not fit.
bool StagingFits(const std::string& folder, const std::string& archive);

// Swaps the staged folder into `folder`, then removes the old one. On failure the folder
// is as it was and the staged folder is removed.
archive_kit::ArchiveResult SwapStagedFolder(const std::optional<std::filesystem::path>& staged,
                                            const std::optional<std::filesystem::path>& folder);

}  // namespace impl
