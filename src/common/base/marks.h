#pragma once
// Marks: REG_QWORD flags named after the mark, in the "Mark" subkey of the per-user
// product key (HKCU). A mark is set when its value reads non-zero; absent reads as 0.

#include <string_view>

namespace base {

// Set once a desktop shortcut was made or the user declined it.
inline constexpr std::string_view kDesktopLinkMark = "pczon.sdk.desktop_link.mark";

// Writes 1.
bool SetMark(std::string_view name);
bool IsMarkSet(std::string_view name);

}  // namespace base
