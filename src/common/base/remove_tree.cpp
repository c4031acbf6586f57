#include "common/base/remove_tree.h"

#include <cerrno>

namespace base {
namespace fs = std::filesystem;

bool RemoveTreeWithRetry(const fs::path& host_path) {
  std::error_code ec;
  const auto status = fs::symlink_status(host_path, ec);
  if (ec || !fs::exists(status)) return !fs::exists(status);
  if (fs::is_directory(status)) {
    for (const auto& entry : fs::directory_iterator(host_path, ec)) {
      std::error_code inner;
      fs::remove_all(entry.path(), inner);
    }
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    ec.clear();
    fs::remove(host_path, ec);
    if (!ec) return true;
    const int err = ec.value();
    if (err != ENOTEMPTY && err != EEXIST && err != EACCES && err != EPERM && err != EBUSY) return false;
    if (fs::is_directory(host_path, ec)) {
      for (const auto& entry : fs::directory_iterator(host_path, ec)) {
        std::error_code inner;
        fs::remove_all(entry.path(), inner);
      }
    }
  }
  return false;
}

}  // namespace base
