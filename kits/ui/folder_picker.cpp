/*
 * Runs a modal dialog for choosing a Windows-style folder path, built from an inline layout.
 * PickFolder creates the window, shows it modally and returns the chosen path only when the dialog
 * closed with code 1. An empty current_ stands for the drive list. Otherwise Refresh lists the
 * subfolders of current_ through its host path, sorts them into entries_, and ShowPage maps one
 * page of eight onto the fixed entry buttons. Notify turns clicks, Return and text changes into
 * moves between folders or pages, or into closing, and TypedFolder checks any typed path before it
 * is opened or accepted.
 */
#include "kits/ui/folder_picker.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "kits/ui/controls.h"
#include "kits/ui/window.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace ui {
namespace {

// Must equal the number of entry_N buttons in kLayout and stay at most 10, since Notify reads the
// slot from the last digit of a button's name.
constexpr int kPageSize = 8;

// FindControl results are used directly below, so every name looked up there must exist in this
// layout.
constexpr const char* kLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="440,420" caption="0,0,0,44" roundcorner="4,4" showshadow="true" shadowsize="1" shadowcolor="#ff333333" defaultbutton="ok_btn" cancelbutton="cancel_btn">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <Font id="1" name="微软雅黑" size="16" bold="true"/>
  <VerticalLayout bkcolor="#ffffffff" inset="20,0,20,16">
    <HorizontalLayout height="44" childvalign="center">
      <Label name="title_label" height="24" font="1" textcolor="#ff1f2329" endellipsis="true" text="选择文件夹"/>
      <Button name="close_btn" width="24" height="24" font="1" align="center" textcolor="#ff8c8c8c" hottextcolor="#ffff4d4f" text="×"/>
    </HorizontalLayout>
    <HorizontalLayout height="32" childvalign="center">
      <Edit name="path_edit" height="32" textpadding="8,0,8,0" textcolor="#ff1f2329" endellipsis="true" bordercolor="#ffd9dde5" bordersize="1" borderround="4"/>
      <Button name="up_btn" width="64" height="32" padding="8,0,0,0" align="center" textcolor="#ff595959" bkcolor="#fff2f4f8" hotbkcolor="#ffe6e9f0" borderround="4" disabledtextcolor="#ffbfbfbf" text="上一级"/>
    </HorizontalLayout>
    <VerticalLayout name="entries" height="258" padding="0,10,0,0" inset="1,1,1,1" bordercolor="#ffe1e4ea" bordersize="1" borderround="4">
      <Button name="entry_0" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_1" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_2" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_3" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_4" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_5" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_6" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
      <Button name="entry_7" height="32" textpadding="12,0,8,0" endellipsis="true" textcolor="#ff1f2329" hotbkcolor="#ffeef3ff" hottextcolor="#ff2f6bff"/>
    </VerticalLayout>
    <HorizontalLayout height="36" padding="0,10,0,0" childvalign="center">
      <Button name="prev_btn" width="28" height="28" font="1" align="center" textcolor="#ff595959" disabledtextcolor="#ffd0d0d0" hotbkcolor="#fff2f4f8" borderround="4" text="‹"/>
      <Label name="page_label" width="56" height="28" align="center" textcolor="#ff8c8c8c"/>
      <Button name="next_btn" width="28" height="28" font="1" align="center" textcolor="#ff595959" disabledtextcolor="#ffd0d0d0" hotbkcolor="#fff2f4f8" borderround="4" text="›"/>
      <Label name="tip_label" height="28" textpadding="8,0,4,0" textcolor="#ffff4d4f" endellipsis="true"/>
      <Button name="cancel_btn" width="80" height="32" align="center" textcolor="#ff595959" bordercolor="#ffd9dde5" bordersize="1" borderround="16" hotbkcolor="#fff2f4f8" text="取消"/>
      <Button name="ok_btn" width="80" height="32" padding="10,0,0,0" align="center" textcolor="#ffffffff" bkcolor="#ff2f6bff" hotbkcolor="#ff4c82ff" disabledbkcolor="#ffb3c8ff" borderround="16" disabledtextcolor="#ffffffff" text="确定"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

// Compares after ASCII lowercasing, so "b" and "A" sort as "A", "b".
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // As bytes, so that UTF-8 names sort after the ASCII ones.
    return static_cast<unsigned char>(platform::AsciiLower(x)) < static_cast<unsigned char>(platform::AsciiLower(y));
  });
}

// The Windows path of `name` inside `folder` ("C:\" + "a" = "C:\a").
std::string Join(const std::string& folder, const std::string& name) {
  // Avoids a doubled separator when folder is a drive root that already ends in a backslash.
  if (!folder.empty() && folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

class FolderPicker : public Window {
 public:
  // A start path is used only when it normalizes and exists as a folder; otherwise the dialog
  // opens on the drive list.
  FolderPicker(std::string title, std::string start) : title_(std::move(title)) {
    if (auto normal = platform::NormalizeWindowsPath(start); normal && IsFolder(*normal)) current_ = *normal;
  }

  std::string GetWindowClassName() const override { return std::string(kFolderPickerClass); }
  std::string GetSkinFile() const override { return "folder_picker.xml"; }
  std::string GetLayoutText() const override { return kLayout; }

  void InitWindow() override {
    // An empty title keeps the label text from the layout.
    if (!title_.empty()) FindControl("title_label")->SetText(title_);
    Refresh();
  }

  // Return in the path edit opens the typed folder. Editing the path enables OK whenever text is
  // present and clears any tip. Every other notification except a click is ignored.
  void Notify(NotifyMsg& msg) override {
    if (!msg.sender) return;
    const std::string& name = msg.sender->GetName();
    if (msg.type == kNotifyReturn && name == "path_edit") {
      OpenTyped();
      return;
    }
    if (msg.type == kNotifyTextChanged && name == "path_edit") {
      FindControl("ok_btn")->SetEnabled(!msg.sender->GetText().empty());
      ShowTip({});
      return;
    }
    if (msg.type != kNotifyClick) return;
    // Close code 2 means cancel and 1 means accept, matching the ShowModal check in PickFolder.
    if (name == "close_btn" || name == "cancel_btn") Close(2);
    else if (name == "ok_btn") Accept();
    else if (name == "up_btn") Open(Parent(current_));
    else if (name == "prev_btn") Page(page_ - 1);
    else if (name == "next_btn") Page(page_ + 1);
    else if (name.starts_with("entry_")) {
      // The last digit of the button's name is its slot on the page, so on page 1, entry_3 maps to
      // entries_[11]. The bound check ignores slots past the end.
      const std::size_t index = static_cast<std::size_t>(page_ * kPageSize + (name.back() - '0'));
      if (index < entries_.size()) Open(entries_[index].path);
    }
  }

  const std::optional<std::string>& Chosen() const { return chosen_; }

 private:
  struct Entry {
    std::string label;
    std::string path;
  };

  // The error_code overload turns unreadable paths into false instead of an exception, and a path
  // with no host form is also false.
  static bool IsFolder(const std::string& windows_path) {
    auto host = platform::ToHostPath(windows_path);
    std::error_code ec;
    return host && std::filesystem::is_directory(*host, ec);
  }

  // "" (the drive list) above a drive root.
  static std::string Parent(const std::string& path) {
    // "C:\a\b" gives "C:\a". "C:\a" gives "C:\" because its slash sits at index 2. "C:\" itself,
    // three characters or fewer, gives the drive list.
    if (path.size() <= 3) return {};
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) return {};
    return slash <= 2 ? path.substr(0, 3) : path.substr(0, slash);
  }

  // Every move resets to the first page before the listing is rebuilt.
  void Open(std::string path) {
    current_ = std::move(path);
    page_ = 0;
    Refresh();
  }

  // The typed path when it can name a folder; else nullopt with the reason shown.
  std::optional<std::string> TypedFolder() {
    auto typed = platform::NormalizeWindowsPath(FindControl("path_edit")->GetText());
    if (!typed) {
      ShowTip("路径无效");
      return std::nullopt;
    }
    // A drive the machine lacks would only become a folder of the prefix.
    const char letter = (*typed)[0];
    if (!platform::FindDrive(letter)) {
      ShowTip(fmt::format("{}盘不存在", letter));
      return std::nullopt;
    }
    auto host = platform::ToHostPath(*typed);
    std::error_code ec;
    // A path that does not exist yet passes; only an existing non-folder, or a path with no host
    // form, is refused.
    if (!host || (std::filesystem::exists(*host, ec) && !std::filesystem::is_directory(*host, ec))) {
      ShowTip("不是文件夹");
      return std::nullopt;
    }
    return typed;
  }

  void OpenTyped() {
    auto typed = TypedFolder();
    // Unlike Accept, opening also needs the folder to exist now, and does nothing when it does
    // not.
    if (typed && IsFolder(*typed)) Open(*typed);
  }

  void Accept() {
    // A typed folder wins over the one being shown; it need not exist yet.
    auto typed = TypedFolder();
    if (!typed) return;
    // chosen_ is set only here, just before the accepting close.
    chosen_ = *typed;
    Close(1);
  }

  // Why a typed path is refused, beside the buttons (empty: none). The label also keeps
  // the buttons to the right.
  void ShowTip(const std::string& text) { FindControl("tip_label")->SetText(text); }

  void Page(int page) {
    // There is always at least one page, so the clamp range stays valid on an empty listing. For
    // example, 17 entries give 3 pages, and Page(5) lands on page index 2.
    const int pages = std::max(1, static_cast<int>((entries_.size() + kPageSize - 1) / kPageSize));
    page_ = std::clamp(page, 0, pages - 1);
    ShowPage();
  }

  void Refresh() {
    entries_.clear();
    if (current_.empty()) {
      // Each machine drive becomes a root such as "C:\", used as both its label and its path.
      for (const auto& drive : platform::LoadMachineInfo().drives) {
        const std::string root = fmt::format("{}:\\", drive.letter);
        entries_.push_back({root, root});
      }
    } else if (auto host = platform::ToHostPath(current_)) {
      std::vector<std::string> names;
      std::error_code ec;
      // A listing that cannot be opened leaves names empty instead of throwing. Only directories
      // that are not symlinks are kept, each checked with its own error code.
      for (const auto& item : std::filesystem::directory_iterator(*host, ec)) {
        std::error_code item_ec;
        if (item.is_directory(item_ec) && !item.is_symlink(item_ec)) names.push_back(item.path().filename().string());
      }
      std::sort(names.begin(), names.end(), LessNoCase);
      for (auto& name : names) entries_.push_back({name, Join(current_, name)});
    }
    // The path edit always mirrors current_, which is empty on the drive list, and any tip from an
    // earlier refusal is cleared.
    FindControl("path_edit")->SetText(current_);
    ShowTip({});
    // The up button is disabled only on the drive list, which has no parent.
    FindControl("up_btn")->SetEnabled(!current_.empty());
    ShowPage();
  }

  // Buttons past the last entry are hidden rather than blanked.
  void ShowPage() {
    for (int i = 0; i < kPageSize; ++i) {
      Control* entry = FindControl(fmt::format("entry_{}", i));
      const std::size_t index = static_cast<std::size_t>(page_ * kPageSize + i);
      entry->SetVisible(index < entries_.size());
      if (index < entries_.size()) entry->SetText(entries_[index].label);
    }
    const int pages = std::max(1, static_cast<int>((entries_.size() + kPageSize - 1) / kPageSize));
    FindControl("prev_btn")->SetEnabled(page_ > 0);
    FindControl("next_btn")->SetEnabled(page_ + 1 < pages);
    FindControl("page_label")->SetText(fmt::format("{} / {}", page_ + 1, pages));
    // OK is usable when a folder is shown or something is typed, so it stays disabled on the drive
    // list while the edit is empty.
    FindControl("ok_btn")->SetEnabled(!current_.empty() || !FindControl("path_edit")->GetText().empty());
  }

  std::string title_;
  std::string current_;
  int page_ = 0;
  std::vector<Entry> entries_;
  std::optional<std::string> chosen_;
};

}  // namespace

// Returns nullopt when the window cannot be created or the dialog ends with any code other than 1.
// An empty title falls back to a default caption.
std::optional<std::string> PickFolder(Window* owner, std::string_view title, std::string_view start) {
  FolderPicker picker{std::string(title), std::string(start)};
  if (!picker.Create(owner, title.empty() ? "选择文件夹" : title, true)) return std::nullopt;
  picker.CenterWindow();
  if (picker.ShowModal() != 1) return std::nullopt;
  return picker.Chosen();
}

}  // namespace ui
