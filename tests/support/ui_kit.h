#pragma once
// Helpers of the UI kit tests: the kit's log lines captured, the embedded skin loaded,
// a window whose layout and hooks a test chooses, and a loop runner.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kits/ui/kit_log.h"
#include "kits/ui/skin.h"
#include "kits/ui/window.h"
#include "platform/resources.h"

namespace support {

// Collects the kit's log lines while it lives.
class UiLogCapture {
 public:
  UiLogCapture() {
    std::lock_guard lock(Mutex());
    Lines().clear();
    ui::SetLogSink(&Sink);
  }
  ~UiLogCapture() { ui::SetLogSink(nullptr); }
  UiLogCapture(const UiLogCapture&) = delete;
  UiLogCapture& operator=(const UiLogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(Mutex());
    return Lines();
  }
  std::size_t Count(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  static void Sink(std::string_view, std::string message) {
    std::lock_guard lock(Mutex());
    Lines().push_back(std::move(message));
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

// The skin the binary carries (tests embed it with vantrel_embed_skin).
inline bool LoadEmbeddedSkin() {
  auto zip = platform::FindResource("ZIPRES", 102);
  return zip && ui::SetResourceZip(*zip);
}

// A window of any class and layout; hooks are optional callbacks, notifications are
// recorded as "type:sender".
class TestWindow : public ui::Window {
 public:
  TestWindow(std::string class_name, std::string skin_file)
      : class_name_(std::move(class_name)), skin_file_(std::move(skin_file)) {}
  ~TestWindow() override = default;

  std::string GetWindowClassName() const override { return class_name_; }
  std::string GetSkinFile() const override { return skin_file_; }

  void InitWindow() override {
    ++init_calls;
    if (on_init) on_init(*this);
  }
  void OnClose(int result, bool& handled) override {
    close_requests.push_back(result);
    if (on_close) on_close(result, handled);
  }
  void Notify(ui::NotifyMsg& msg) override {
    notes.push_back(msg.type + ":" + (msg.sender ? msg.sender->GetName() : std::string()));
    if (on_notify) on_notify(msg);
  }
  std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override {
    if (on_message) on_message(message, handled);
    return 0;
  }
  void OnFinalMessage() override { ++final_calls; }

  std::function<void(TestWindow&)> on_init;
  std::function<void(int, bool&)> on_close;
  std::function<void(ui::NotifyMsg&)> on_notify;
  std::function<void(ui::Message&, bool&)> on_message;
  int init_calls = 0;
  int final_calls = 0;
  std::vector<int> close_requests;
  std::vector<std::string> notes;

 private:
  std::string class_name_;
  std::string skin_file_;
};

}  // namespace support
