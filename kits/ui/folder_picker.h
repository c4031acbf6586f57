#pragma once
// A folder picker of the kit: a modal window (class "vantrel_folder_picker") that walks
// the drives and folders of the prefix and answers with a Windows path. It is the same
// window on both renderers: with a display the user clicks through it, headless it is
// driven through the automation channel (its controls are path_edit, up_btn, entry_0 to
// entry_7, prev_btn, next_btn, ok_btn, cancel_btn and close_btn).

#include <optional>
#include <string>
#include <string_view>

namespace ui {

class Window;

inline constexpr std::string_view kFolderPickerClass = "vantrel_folder_picker";

// Opens in `start` (a Windows path; the drive list when empty or not a folder). The
// chosen folder, normalised ("D:\Games"), or nullopt when the user cancels. A typed path
// need not exist yet.
std::optional<std::string> PickFolder(Window* owner, std::string_view title, std::string_view start = {});

}  // namespace ui
