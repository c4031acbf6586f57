#pragma once
// The clipboard: the display's when the session has one, else the prefix's clipboard file
// (system_stores.h), so a machine without a display still keeps what was copied.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class ClipboardStore { Display, PrefixFile };

// Puts `text` on the display's clipboard through the session's clipboard program found on
// PATH: `wl-copy` under Wayland (WAYLAND_DISPLAY), `xclip` under X11 (DISPLAY), the text
// fed on its standard input. Without a display or such a program, or when it fails or
// does not finish within 5 s, the text goes to the prefix's clipboard file instead.
// Which store took it; nullopt when neither did.
std::optional<ClipboardStore> PutOnClipboard(std::string_view text);

}  // namespace platform
