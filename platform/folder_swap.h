#pragma once
// Puts a new folder where an old one stands in one step, so that a crash at any moment
// leaves the path holding either the old folder or the new one, whole.

#include <filesystem>
#include <string>

namespace platform {

// Moves `replacement` to `target` (same file system). When `target` exists the two are
// exchanged atomically and the old folder is then found at `replacement`; otherwise it is
// a plain rename. False, with the reason in *error, when nothing was moved.
bool SwapInFolder(const std::filesystem::path& replacement, const std::filesystem::path& target, std::string* error);

}  // namespace platform
