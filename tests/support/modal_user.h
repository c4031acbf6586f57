#pragma once
// The user's side of a modal window run by the code under test: a thread that finds the
// window by class and reads and clicks its controls through the automation channel while
// the test's thread (the UI thread) is inside the window's modal loop.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kits/ui/automation.h"
#include "tests/support/wait_for.h"

namespace support {

class ModalUser {
 public:
  explicit ModalUser(std::string class_name) : class_name_(std::move(class_name)) {}

  std::optional<ui::RemoteWindow> Window() {
    std::optional<ui::RemoteWindow> window;
    WaitFor([&] { return (window = ui::FindWindow(class_name_)).has_value(); });
    if (!window) Fail("no window " + class_name_);
    return window;
  }
  // The control as the channel describes it ("visible", "enabled", "text", ...).
  nlohmann::json Control(const std::string& name) {
    auto window = Window();
    if (!window) return nlohmann::json::object();
    return ui::AskWindow(window->socket, {{"op", "text"}, {"control", name}}).body;
  }
  // The refusal text, or empty when the click was taken.
  std::string TryClick(const std::string& name) {
    auto window = Window();
    if (!window) return "no window";
    auto answer = ui::AskWindow(window->socket, {{"op", "click"}, {"control", name}});
    return answer.ok ? std::string() : answer.error;
  }
  void Click(const std::string& name) {
    if (auto refusal = TryClick(name); !refusal.empty()) Fail("click " + name + ": " + refusal);
  }
  void Fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(text);
  }

  // Runs `script` on the user's thread beside `show`, which runs the window on this one;
  // what `show` returned. A window the script left open is a failure and is closed with
  // its close button, so the test goes on.
  int Play(const std::function<int()>& show, const std::function<void(ModalUser&)>& script) {
    std::thread user([&] {
      script(*this);
      if (WaitFor([&] { return !ui::FindWindow(class_name_); })) return;
      Fail("the window stayed open");
      if (auto window = ui::FindWindow(class_name_)) {
        ui::AskWindow(window->socket, {{"op", "click"}, {"control", "close_btn"}});
      }
    });
    const int result = show();
    user.join();
    std::lock_guard lock(mutex_);
    for (const auto& failure : failures_) ADD_FAILURE() << failure;
    failures_.clear();
    return result;
  }

 private:
  std::string class_name_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

}  // namespace support
