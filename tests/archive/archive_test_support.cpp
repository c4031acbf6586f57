/*
 * Helpers for the archive tests: fixture files written with a set mode or an exception, seeded
 * incompressible bytes, a sorted listing of a tree, and the umask read from /proc without changing
 * it.
 */
#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace archive_test {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& data, mode_t mode) {
  if (!support::WriteFile(path, data)) throw std::runtime_error("cannot write " + path.string());
  // Only the permission bits (07777) reach fs::permissions, and they are set after writing, so the
  // umask does not affect the mode; this overload throws if it fails.
  fs::permissions(path, static_cast<fs::perms>(mode & 07777));
}

std::string NoiseBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Each byte is the low 8 bits of one draw, so the same size and seed always give the same bytes.
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // Iteration stops at the first error and keeps what was listed; a missing root sets the error at
  // construction and gives an empty list.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.push_back(fs::relative(it->path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For a line such as "Umask:\t0022", substr(6) leaves "\t0022"; stoul skips the tab and reads
    // base 8, giving 022 (18).
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // The failure is non-fatal, so the caller goes on with 0.
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  return 0;
}

}  // namespace archive_test
