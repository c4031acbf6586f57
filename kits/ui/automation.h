#pragma once
// The automation channel of the windows. Every open window listens on a Unix stream
// socket in the prefix's local named-object folder (mode 0700, so only its user and
// root reach it; the server also checks the peer's credentials). The socket file's name
// carries the pid and the window class, so the files are also the registry of window
// classes across processes (FindWindow).
//
// One request per connection: a JSON line {"op": ..., "control": ...}; the answer is a
// JSON line {"ok": true|false, "error": ..., ...}, followed by "png_size" bytes of PNG
// when it says so. Operations: "info", "controls", "click", "text", "screenshot", "show".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ui {

class Window;

inline constexpr std::string_view kAutomationSuffix = ".uiwin";

// The folder of the sockets (created when missing); nullopt with *error when unusable.
std::optional<std::filesystem::path> AutomationFolder(std::string* error = nullptr);
// "ui-<pid>-<serial>-<class, escaped>.uiwin"; empty when the class name is too long.
std::string AutomationFileName(std::string_view class_name, long pid, std::uint64_t serial);
// The pid in such a file name.
std::optional<long> AutomationFilePid(std::string_view file_name);

struct AutomationAnswer {
  bool ok = false;
  std::string error;
  nlohmann::json body = nlohmann::json::object();
  std::vector<std::uint8_t> png;
};

// The window's side: answers one request on the UI thread.
AutomationAnswer AnswerAutomation(Window& window, const nlohmann::json& request);

// The client's side.
struct RemoteWindow {
  std::string class_name;
  long pid = 0;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  std::filesystem::path socket;
};

AutomationAnswer AskWindow(const std::filesystem::path& socket, const nlohmann::json& request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Set by the kit in a process that has windows: answers a request to one of its own
// windows when the asker is the UI thread, which could not serve the channel while it
// waits for the answer. nullopt: ask through the channel.
using LocalAnswerer = std::optional<AutomationAnswer> (*)(const std::filesystem::path& socket,
                                                           const nlohmann::json& request);
void SetLocalAnswerer(LocalAnswerer answerer);

// The open windows of the prefix that answer, in a stable order (pid, then serial).
// Sockets left behind by processes that ended are removed on the way.
std::vector<RemoteWindow> ListWindows(std::string* error = nullptr);
// The first window of that class.
std::optional<RemoteWindow> FindWindow(std::string_view class_name);
// Restores, shows and raises the window (the "show normally" of another process's window).
bool ShowWindowNormally(const RemoteWindow& window, std::string* error = nullptr);

}  // namespace ui
