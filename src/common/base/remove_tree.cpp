#include "common/base/remove_tree.h"

#include <cerrno>

namespace base {
namespace fs = std::filesystem;

namespace {

// Empties a real folder. A link is never looked through: only its own status counts, so
// a link in place of the folder (or inside it) loses the link, never what it points to.
void RemoveContents(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code inner;
    fs::remove_all(entry.path(), inner);
  }
}

}  // namespace

bool RemoveTreeWithRetry(const fs::path& host_path) {
  std::error_code ec;
  const auto status = fs::symlink_status(host_path, ec);
  if (ec || !fs::exists(status)) return !fs::exists(status);
  RemoveContents(host_path);
  for (int attempt = 0; attempt < 10; ++attempt) {
    ec.clear();
    fs::remove(host_path, ec);
    if (!ec) return true;
    const int err = ec.value();
    if (err != ENOTEMPTY && err != EEXIST && err != EACCES && err != EPERM && err != EBUSY) return false;
    RemoveContents(host_path);
  }
  return false;
}

}  // namespace base
