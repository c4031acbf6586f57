#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veraz {

// Checks a target path and makes it absolute. The file name (after the last '/') must be
// non-empty, must not be "." or "..", and must not contain any of " * : < > ? \ |
// (names that would be refused on the systems the files are later used on).
// Returns the absolute, normalised path, or nothing when the path is refused.
std::optional<std::string> ValidateTargetPath(std::string_view path);

// The files that live beside a target while it downloads.
std::string TempFilePathFor(const std::string& target);
std::string IndexFilePathFor(const std::string& target);

}  // namespace veraz
