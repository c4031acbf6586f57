// The window's side of the automation channel: one request answered on the UI thread.

#include <unistd.h>

#include <fmt/format.h>

#include "kits/ui/automation.h"
#include "kits/ui/controls.h"
#include "kits/ui/window.h"

namespace ui {
namespace {

// Builds a failed answer with only the error set; body stays an empty object and png stays empty.
AutomationAnswer Fail(std::string error) {
  AutomationAnswer answer;
  answer.error = std::move(error);
  return answer;
}

// Every control description has the same keys; "selected" and "value" stay null unless the control
// is an Option or a Progress.
nlohmann::json Describe(Control& control) {
  nlohmann::json item = {
      {"name", control.GetName()},
      {"kind", KindName(control.Kind())},
      {"visible", control.IsShown()},
      {"enabled", control.IsActive()},
      {"text", control.GetText()},
      {"selected", nullptr},
      {"value", nullptr},
  };
  if (auto* option = dynamic_cast<Option*>(&control)) item["selected"] = option->IsSelected();
  if (auto* progress = dynamic_cast<Progress*>(&control)) item["value"] = progress->GetValue();
  return item;
}

}  // namespace

AutomationAnswer AnswerAutomation(Window& window, const nlohmann::json& request) {
  // The request comes from outside: its shape is checked, never assumed.
  if (!request.is_object()) return Fail("the request is not an object");
  const auto op_it = request.find("op");
  // The op must be a string, so {"op": 5} fails here as well.
  if (op_it == request.end() || !op_it->is_string()) return Fail("no operation named in the request");
  const std::string op = op_it->get<std::string>();
  AutomationAnswer answer;
  answer.ok = true;
  if (op == "info") {
    const Size size = window.GetClientSize();
    // ListWindows reads exactly these keys to fill a RemoteWindow.
    answer.body = {{"class", window.GetWindowClassName()},
                   {"pid", static_cast<long>(::getpid())},
                   {"title", window.GetTitle()},
                   {"width", size.cx},
                   {"height", size.cy},
                   {"visible", window.IsVisible()}};
    return answer;
  }
  if (op == "controls") {
    nlohmann::json list = nlohmann::json::array();
    if (Container* root = window.GetRoot()) {
      root->Visit([&](Control& control) {
        // Only named controls are listed, since "click" and "text" can reach a control only by its
        // name.
        if (!control.GetName().empty()) list.push_back(Describe(control));
      });
    }
    answer.body = {{"controls", std::move(list)}};
    return answer;
  }
  if (op == "show") {
    window.ShowNormal();
    return answer;
  }
  if (op == "screenshot") {
    std::string error;
    answer.png = window.ScreenshotPng(&error);
    // An empty PNG counts as failure, with a fixed text when ScreenshotPng gave no error.
    if (answer.png.empty()) return Fail(error.empty() ? "nothing painted" : error);
    return answer;
  }
  if (op == "click" || op == "text") {
    const auto it = request.find("control");
    if (it == request.end() || !it->is_string()) return Fail("no control named in the request");
    Control* control = window.FindControl(it->get<std::string>());
    // For example, this gives: no control "ok" in Main.
    if (!control) return Fail(fmt::format("no control \"{}\" in {}", it->get<std::string>(), window.GetWindowClassName()));
    if (op == "text") {
      answer.body = Describe(*control);
      return answer;
    }
    // The click is only checked here; the caller performs it after the answer, so a modal box
    // opened by the click cannot hold the answer back.
    const ClickError error = window.CheckClick(control);
    if (error != ClickError::None) return Fail(ClickErrorText(error));
    answer.body = {{"clicked", control->GetName()}};
    return answer;
  }
  // Any op not matched above, including an empty one, ends here.
  return Fail(fmt::format("unknown operation \"{}\"", op));
}

}  // namespace ui
