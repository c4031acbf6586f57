/*
 * Checks and normalises download target paths, and names the sibling temporary and index files a
 * job keeps beside its target.
 */
#include "veraz/target_path.h"

#include <filesystem>
#include <system_error>

namespace veraz {

std::optional<std::string> ValidateTargetPath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find_first_of("\"*:<>?\\|") != std::string_view::npos) return std::nullopt;
  // The whole path, not only the name, is checked for NUL, which would cut the C string short.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // A relative path is resolved against the working directory, then lexically_normal folds parts
  // without touching the disk: "/a/b/../c" becomes "/a/c".
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return absolute.lexically_normal().string();
}

std::string TempFilePathFor(const std::string& target) { return target + ".veraz"; }

std::string IndexFilePathFor(const std::string& target) {
  if (target.empty()) return {};
  return target + ".efdindex";
}

}  // namespace veraz
