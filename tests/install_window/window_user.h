#pragma once
// The user's side of the window tests: on a thread of its own it finds windows through
// the automation channel, reads their controls and clicks them, while the UI thread (the
// test's, or another process's) runs the windows. Failures are collected for the test.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kits/ui/automation.h"
#include "kits/ui/folder_picker.h"
#include "tests/support/files.h"

namespace window_test {

using namespace std::chrono_literals;
using nlohmann::json;

class WindowUser {
 public:
  WindowUser() = default;
  ~WindowUser() { Join(); }
  WindowUser(const WindowUser&) = delete;
  WindowUser& operator=(const WindowUser&) = delete;

  // Plays `script` on the user's thread.
  void Start(std::function<void(WindowUser&)> script) {
    thread_ = std::thread([this, script = std::move(script)] { script(*this); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // The first window of the class that answers; `other_than` skips a window seen before.
  std::optional<ui::RemoteWindow> Wait(const std::string& class_name, std::chrono::milliseconds limit = 20s,
                                       const std::string& other_than = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& window : ui::ListWindows()) {
        if (window.class_name == class_name && window.socket.string() != other_than) return window;
      }
      std::this_thread::sleep_for(20ms);
    }
    Fail("no window " + class_name);
    return std::nullopt;
  }

  ui::AutomationAnswer Ask(const std::string& class_name, const json& request) {
    auto window = ui::FindWindow(class_name);
    if (!window) {
      ui::AutomationAnswer none;
      none.error = "no window " + class_name;
      return none;
    }
    return ui::AskWindow(window->socket, request);
  }

  json Control(const std::string& class_name, const std::string& control) {
    return Ask(class_name, {{"op", "text"}, {"control", control}}).body;
  }
  std::string Text(const std::string& class_name, const std::string& control) {
    return Control(class_name, control).value("text", "");
  }
  json Info(const std::string& class_name) { return Ask(class_name, {{"op", "info"}}).body; }

  bool Click(const std::string& class_name, const std::string& control) {
    auto answer = Ask(class_name, {{"op", "click"}, {"control", control}});
    if (!answer.ok) Fail("click " + class_name + "/" + control + ": " + answer.error);
    return answer.ok;
  }

  // Polls until the control's description satisfies `check` (a bound, not a timing).
  bool Until(const std::string& class_name, const std::string& control, const std::function<bool(const json&)>& check,
             const std::string& what, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = Control(class_name, control);
      if (check(last)) return true;
      std::this_thread::sleep_for(20ms);
    }
    Fail("never: " + what + " (last " + last.dump() + ")");
    return false;
  }
  bool UntilText(const std::string& class_name, const std::string& control, const std::string& text,
                 std::chrono::milliseconds limit = 30s) {
    return Until(
        class_name, control, [&](const json& c) { return c.value("text", "") == text; }, control + " = " + text, limit);
  }

  bool Screenshot(const std::string& class_name, const std::filesystem::path& file) {
    auto answer = Ask(class_name, {{"op", "screenshot"}});
    if (!answer.ok || answer.png.size() < 8 || answer.png[1] != 'P') {
      Fail("screenshot " + file.string() + ": " + answer.error);
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!support::WriteFile(file, std::string(answer.png.begin(), answer.png.end()))) {
      Fail("cannot write " + file.string());
      return false;
    }
    return true;
  }

  // Walks the folder picker from its drive list into `path` ("D:\Games" or "E:\") and
  // accepts it.
  bool PickFolder(const std::string& path) {
    const std::string picker(ui::kFolderPickerClass);
    if (!Wait(picker)) return false;
    std::string at;
    std::size_t start = 0;
    while (start < path.size()) {
      std::size_t end = path.find('\\', start);
      std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (at.empty()) part += "\\";  // the drive entry: "D:\"
      if (!ClickEntry(picker, part)) return false;
      at = at.empty() ? part : (at.back() == '\\' ? at : at + "\\") + part;
      if (!UntilText(picker, "path_edit", at)) return false;
      if (end == std::string::npos) break;
      start = end + 1;
      if (start >= path.size()) break;
    }
    return Click(picker, "ok_btn");
  }

  // Until `done`: a window of `class_name` that shows up is a failure, and is answered
  // with `cancel` so that the test goes on.
  void FailOnAnyWindow(const std::string& class_name, const std::atomic<bool>& done,
                       const std::string& cancel = "cancel_btn") {
    while (!done) {
      if (ui::FindWindow(class_name)) {
        Fail("an unexpected " + class_name + ": " + Text(class_name, "content_label"));
        Click(class_name, cancel);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  void Fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(text);
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  bool ClickEntry(const std::string& picker, const std::string& text) {
    for (int i = 0; i < 8; ++i) {
      const std::string name = "entry_" + std::to_string(i);
      const json entry = Control(picker, name);
      if (entry.value("visible", false) && entry.value("text", "") == text) return Click(picker, name);
    }
    Fail("no entry " + text + " in the folder picker");
    return false;
  }

  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

}  // namespace window_test
