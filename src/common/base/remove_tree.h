#pragma once

#include <filesystem>

namespace base {

// Deletes a file or a folder with everything in it. The final removal is retried up to
// 10 times while it fails with "not empty" or "access denied" (a peer may still be
// closing a file inside). True when nothing is left. A symbolic link is removed as a
// link: what it points to is never touched, also when the link itself cannot go.
bool RemoveTreeWithRetry(const std::filesystem::path& host_path);

}  // namespace base
