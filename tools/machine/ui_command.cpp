// vantrel-machine ui ...: speaks the automation channel of the windows of the prefix.

#include <cstdio>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "commands.h"
#include "kits/ui/automation.h"
#include "platform/atomic_file.h"

namespace machine {
namespace {

constexpr const char* kUsage =
    "usage: vantrel-machine ui list\n"
    "       vantrel-machine ui controls CLASS\n"
    "       vantrel-machine ui click CLASS CONTROL\n"
    "       vantrel-machine ui text CLASS CONTROL\n"
    "       vantrel-machine ui screenshot CLASS FILE.png\n"
    "       vantrel-machine ui wait CLASS [--seconds N]\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "vantrel-machine ui: %s\n", text.c_str());
  return 1;
}

// Tabs and line breaks inside a field would break the columns.
std::string Field(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Every caller treats an empty result as no open window of that class and fails with that message.
std::optional<ui::RemoteWindow> Window(const std::string& class_name) { return ui::FindWindow(class_name); }

ui::AutomationAnswer Ask(const ui::RemoteWindow& window, nlohmann::json request) {
  return ui::AskWindow(window.socket, request);
}

// Prints one tab-separated line per window: class, pid, title, width x height and visibility. Any
// error text from ListWindows fails the whole listing before anything is printed.
int List() {
  std::string error;
  const auto windows = ui::ListWindows(&error);
  if (!error.empty()) return Fail(error);
  for (const auto& w : windows) {
    std::printf("%s\t%ld\t%s\t%dx%d\t%s\n", Field(w.class_name).c_str(), w.pid, Field(w.title).c_str(), w.width,
                w.height, w.visible ? "visible" : "hidden");
  }
  return 0;
}

// Prints one tab-separated line per control, in the order the window reports them. A missing
// selected flag or numeric value prints -, a missing name, kind or text prints empty, and a
// missing visible or enabled flag reads as hidden or disabled.
int Controls(const std::string& class_name) {
  auto window = Window(class_name);
  if (!window) return Fail("no window of class " + class_name);
  const auto answer = Ask(*window, {{"op", "controls"}});
  if (!answer.ok) return Fail(answer.error);
  for (const auto& c : answer.body.value("controls", nlohmann::json::array())) {
    const auto& selected = c["selected"];
    const auto& value = c["value"];
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", Field(c.value("name", "")).c_str(), c.value("kind", "").c_str(),
                c.value("visible", false) ? "visible" : "hidden", c.value("enabled", false) ? "enabled" : "disabled",
                selected.is_boolean() ? (selected.get<bool>() ? "selected" : "unselected") : "-",
                Field(c.value("text", "")).c_str(), value.is_number() ? std::to_string(value.get<int>()).c_str() : "-");
  }
  return 0;
}

int Click(const std::string& class_name, const std::string& control) {
  auto window = Window(class_name);
  if (!window) return Fail("no window of class " + class_name);
  const auto answer = Ask(*window, {{"op", "click"}, {"control", control}});
  // The control's name is put before the error, so a failed click in a script shows which control
  // it was.
  if (!answer.ok) return Fail(fmt::format("{}: {}", control, answer.error));
  return 0;
}

int Text(const std::string& class_name, const std::string& control) {
  auto window = Window(class_name);
  if (!window) return Fail("no window of class " + class_name);
  const auto answer = Ask(*window, {{"op", "text"}, {"control", control}});
  if (!answer.ok) return Fail(answer.error);
  const auto& value = answer.body["value"];
  // When the answer carries a numeric value, it is printed in place of the text field.
  if (value.is_number()) std::printf("%d\n", value.get<int>());
  else std::printf("%s\n", answer.body.value("text", "").c_str());
  return 0;
}

int Screenshot(const std::string& class_name, const std::string& file) {
  auto window = Window(class_name);
  if (!window) return Fail("no window of class " + class_name);
  const auto answer = Ask(*window, {{"op", "screenshot"}});
  if (!answer.ok) return Fail(answer.error);
  // The image bytes are written exactly as received; a nonzero result from WriteFileAtomically
  // means the file could not be written.
  const std::string_view png(reinterpret_cast<const char*>(answer.png.data()), answer.png.size());
  if (platform::WriteFileAtomically(file, png) != 0) return Fail("cannot write " + file);
  return 0;
}

// Polls for the window every 100 ms until it appears or the deadline passes, 10 seconds by
// default. The --seconds value must parse entirely as a non-negative number: 2.5 is accepted, but
// 2s or -1 prints the usage. With 0 the window is looked for once.
int Wait(const std::string& class_name, const Args& rest) {
  double seconds = 10;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--seconds" && i + 1 < rest.size()) {
      try {
        std::size_t used = 0;
        seconds = std::stod(rest[i + 1], &used);
        if (used != rest[i + 1].size() || seconds < 0) return Usage();
      } catch (...) {
        return Usage();
      }
      ++i;
    } else {
      return Usage();
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (Window(class_name)) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "vantrel-machine ui: no window of class %s after %g s\n", class_name.c_str(), seconds);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// Each operation needs its exact argument count, and wait at least the class. A wrong count or
// unknown operation prints the usage to stderr with status 1, while -h or --help prints it to
// stdout with 0.
int RunUi(const Args& args) {
  if (args.empty()) return Usage();
  const std::string& op = args[0];
  if (op == "list" && args.size() == 1) return List();
  if (op == "controls" && args.size() == 2) return Controls(args[1]);
  if (op == "click" && args.size() == 3) return Click(args[1], args[2]);
  if (op == "text" && args.size() == 3) return Text(args[1], args[2]);
  if (op == "screenshot" && args.size() == 3) return Screenshot(args[1], args[2]);
  if (op == "wait" && args.size() >= 2) return Wait(args[1], Args(args.begin() + 2, args.end()));
  if (op == "-h" || op == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage();
}

}  // namespace machine
