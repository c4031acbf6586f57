#pragma once
// Checks that keep extraction inside its folder. Entry names are judged as text; symbolic
// links are judged against what is on disk under the folder, because a link can reach
// outside through other links even when its own text looks harmless.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel_archive {

// A name that stays below the folder it is joined to: not empty, not absolute (also not
// "\..." or "X:..."), and no ".." component between '/' or '\' separators.
bool IsSafeRelativeName(std::string_view name);

// The components of a '/'-separated path without empty and "." parts ("" for none).
std::vector<std::string> SplitPath(std::string_view path);

// True when the link named link_name (relative to root, checked by IsSafeRelativeName)
// with the given target resolves to a place inside root, following the links that exist
// under root now. Absolute targets, too many hops and link loops count as outside.
bool SymlinkStaysInside(const std::string& root, std::string_view link_name,
                        std::string_view target);

// True when no component of name (relative to root), the last one included, is a
// symbolic link on disk.
bool PathHasNoSymlink(const std::string& root, std::string_view name);

// Removes `path` and then its parents, up to but not including `root`, while each is an
// empty folder (rmdir never follows a link nor removes what holds something).
void RemoveEmptyFolders(const std::string& root, const std::string& path);

}  // namespace vantrel_archive
