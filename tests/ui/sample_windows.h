/*
 * Sample installer windows each name a window class and a skin file, set up their controls in
 * InitWindow and react to click notices in Notify. FindControl results are dereferenced unchecked,
 * so each skin must hold every control named here. MainWindow keeps its state in card_ and page_,
 * and a timer notice turns its carousel. Its worker thread posts Notice payloads by window id,
 * which HandleCustomMessage applies to the controls on the UI thread. Closing MainWindow goes
 * through OnClose, which shows a modal MessageBox and keeps the window unless the answer is
 * confirm.
 */
#pragma once
// Windows of the four layouts with just enough behaviour to be driven through the
// automation channel the way the installer's windows will be: the agreement option
// enables the install button, the expand button switches to the custom card, installing
// shows the carousel and takes progress notices posted from a worker thread, and closing
// asks a message box.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kits/ui/controls.h"
#include "kits/ui/window.h"

namespace sample {

// Offset from the kit's first user message id; HandleCustomMessage answers only this id.
inline constexpr std::uint32_t kNoticeMessage = ui::kUserMessage + 16;

// Payload of a notice message; progress is a percentage.
struct Notice {
  double progress = 0;
};

// Close results are 8 from close_btn, 1 from confirm_btn and 2 from cancel_btn.
class MessageBox : public ui::Window {
 public:
  MessageBox(std::string title, std::string content, std::string confirm, std::string cancel)
      : title_(std::move(title)), content_(std::move(content)), confirm_(std::move(confirm)), cancel_(std::move(cancel)) {}
  std::string GetWindowClassName() const override { return "vantrel_install_messagebox"; }
  std::string GetSkinFile() const override { return "vantre_install_messagebox.xml"; }

  void InitWindow() override {
    FindControl("title_label")->SetText(title_);
    FindControl("content_label")->SetText(content_);
    ui::Control* confirm = FindControl("confirm_btn");
    ui::Control* cancel = FindControl("cancel_btn");
    // An empty label hides its button. With no cancel button, the confirm button is pushed right
    // by a left padding of 130.
    if (confirm_.empty()) confirm->SetVisible(false);
    else confirm->SetText(confirm_);
    if (cancel_.empty()) {
      cancel->SetVisible(false);
      confirm->SetPadding({130, 0, 0, 0});
    } else {
      cancel->SetText(cancel_);
    }
  }
  void Notify(ui::NotifyMsg& msg) override {
    if (msg.type != "click" || !msg.sender) return;
    const std::string& name = msg.sender->GetName();
    if (name == "close_btn" || name == "confirm_btn" || name == "cancel_btn") msg.sender->SetEnabled(false);
    if (name == "close_btn") Close(8);
    if (name == "confirm_btn") Close(1);
    if (name == "cancel_btn") Close(2);
  }

  // Returns -1 if the window cannot be created, otherwise ShowModal's result, such as the 1, 2 or
  // 8 passed to Close.
  static int Show(ui::Window* parent, std::string title, std::string content, std::string confirm, std::string cancel) {
    MessageBox box(std::move(title), std::move(content), std::move(confirm), std::move(cancel));
    if (!box.Create(parent, "MorluneZonmart", true)) return -1;
    box.CenterWindow();
    return box.ShowModal();
  }

 private:
  std::string title_, content_, confirm_, cancel_;
};

class FeedbackBox : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "vantrel_install_feedback_box"; }
  std::string GetSkinFile() const override { return "vantre_install_feedback_box.xml"; }
  void Notify(ui::NotifyMsg& msg) override {
    if (msg.type != "click" || !msg.sender) return;
    const std::string& name = msg.sender->GetName();
    // The option may be missing, and then diagnosis is recorded as false.
    auto* option = FindControl<ui::Option>("diagnosis_option");
    // close_btn gives 8 and leaves diagnosis as it was. jointiko_btn gives 1 and forum_btn gives
    // 2, and both record the option's state.
    if (name == "close_btn") Close(8);
    if (name == "jointiko_btn" || name == "forum_btn") {
      diagnosis = option && option->IsSelected();
      Close(name == "jointiko_btn" ? 1 : 2);
    }
  }
  bool diagnosis = false;
};

class MainWindow : public ui::Window {
 public:
  // carousel_ms_ is the carousel timer period in milliseconds, 5000 by default.
  explicit MainWindow(std::uint32_t carousel_ms = 5000) : carousel_ms_(carousel_ms) {}
  // A joinable std::thread must be joined before it is destroyed, or the program terminates.
  ~MainWindow() override {
    if (worker_.joinable()) worker_.join();
  }
  std::string GetWindowClassName() const override { return "vantrel_install"; }
  std::string GetSkinFile() const override { return "vantre_install_ui.xml"; }

  void InitWindow() override {
    FindControl("title_tag_label")->SetVisible(false);
    FindControl("main_logo_tag_label")->SetVisible(false);
    FindControl("mini_btn")->SetPadding({498, 16, 0, 0});
    FindControl("install_path_edit")->SetText("C:\\Program Files\\Morlune\\Vantrel");
    for (const char* name : {"start_menu_option", "desktop_link_option", "auto_start_option"}) {
      FindControl<ui::Option>(name)->Selected(true, false);
    }
  }

  void Notify(ui::NotifyMsg& msg) override {
    // Timer 1, set in StartInstall, moves the carousel on by one page.
    if (msg.type == "timer" && msg.wparam == 1) {
      ShowCarouselPage(page_ + 1);
      return;
    }
    if (msg.type != "click" || !msg.sender) return;
    const std::string name = msg.sender->GetName();
    // The option's state is read before the click changes it, so the button is enabled when the
    // option was unselected; afterwards both are on.
    if (name == "authorize_option") SetInstallButtonEnabled(!FindControl<ui::Option>(name)->IsSelected());
    // From the start card this opens the custom card; from any other card it goes back to the
    // start card.
    if (name == "expand_btn" || name == "expand_label") SwitchCustom(card_ == "install_start_card");
    if (name == "install_btn") StartInstall();
    if (name == "mini_btn") Minimize();
    if (name == "close_btn") Close(0);
    // Names of the form carousel_N_btn are 14 characters with the page digit at index 9, so
    // carousel_2_btn shows page 2. Only single digits fit.
    if (name.starts_with("carousel_") && name.size() == 14) ShowCarouselPage(name[9] - '0');
    // The box is a modal stack object, and each result it returns is appended to box_results.
    if (name == "feedback_label" || name == "feedback_icon") {
      FeedbackBox box;
      if (box.Create(this, "MorluneZonmart", true)) {
        box.CenterWindow();
        box_results.push_back(box.ShowModal());
      }
    }
  }

  void OnClose(int result, bool& handled) override {
    // Results other than 1 go on to ask; setting handled to true keeps the window open.
    if (result == 1) return;  // the install is over
    const int answer = MessageBox::Show(this, "退出安装", "确定要退出安装MorluneZonmart程序吗？", "退出", "取消");
    box_results.push_back(answer);
    // Only the confirm answer 1 lets the close go on. Cancel (2), the box's own close (8), or -1
    // from a box that failed to open all keep the window.
    handled = answer != 1;
  }

  std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override {
    // Other ids return 0 and leave handled untouched.
    if (message.id != kNoticeMessage) return 0;
    handled = true;
    // A message without a Notice payload is still marked handled but changes nothing.
    if (auto* notice = message.Payload<Notice>()) {
      FindControl("installing_precent_label")
          ->SetText(fmt::format("{:.2f}% 正在下载{}，请稍候...", notice->progress, "虚拟化组件"));
      // The bar takes the whole part, so 37.5 shows as 37, while the label keeps two decimals,
      // "37.50%".
      FindControl<ui::Progress>("installing_progress")->SetValue(static_cast<int>(notice->progress));
    }
    return 0;
  }

  // Answers of the modal boxes in the order they were shown, for tests to check.
  std::vector<int> box_results;

 private:
  void SetInstallButtonEnabled(bool enabled) {
    auto* button = FindControl<ui::Button>("install_btn");
    button->SetEnabled(enabled);
    // The disabled state uses one image for the normal, hot and pushed states.
    button->SetNormalImage(enabled ? "img/main_btn_normal.png" : "img/main_btn_disable.png");
    button->SetHotImage(enabled ? "img/main_btn_hover.png" : "img/main_btn_disable.png");
    button->SetPushedImage(enabled ? "img/main_btn_hover.png" : "img/main_btn_disable.png");
    button->SetTextColor(ui::Color(enabled ? 0xFFFFFFFF : 0xFFA9A9A9));
  }

  void SwitchCustom(bool custom) {
    card_ = custom ? "custom_install_card" : "install_start_card";
    // The client is 664 wide, 580 high for the custom card and 480 otherwise.
    ResizeClient(664, custom ? 580 : 480);
    FindControl("main_card")->SetBkImage(custom ? "img/bkg_custom_install.png" : "img/bkg_main.png");
    auto* expand = FindControl<ui::Button>("expand_btn");
    expand->SetNormalImage(custom ? "img/expand_up_btn_normal.png" : "img/expand_down_btn_normal.png");
    expand->SetHotImage(custom ? "img/expand_up_btn_hover.png" : "img/expand_down_btn_hover.png");
    FindControl("custom_install_card")->SetVisible(custom);
  }

  void StartInstall() {
    FindControl("install_btn")->SetEnabled(false);
    // The custom card is collapsed first, so the window is back to 480 high before the installing
    // card shows.
    if (card_ == "custom_install_card") SwitchCustom(false);
    card_ = "installing_card";
    FindControl("main_display_card")->SetVisible(false);
    FindControl("install_start_card")->SetVisible(false);
    FindControl("installing_display_card")->SetVisible(true);
    FindControl("installing_card")->SetVisible(true);
    FindControl("display_card")->SetBkImage("img/carousel_0.png");
    // Timer 1 on the installing card fires every carousel_ms_ ms and reaches Notify.
    SetTimer(FindControl("installing_card"), 1, carousel_ms_);
    // The task thread only posts.
    const ui::WindowId id = GetId();
    // Captures only the id. It posts progress 0, 10, ... 50, which is six notices 5 ms apart, and
    // stops early once a post fails.
    worker_ = std::thread([id] {
      for (int p = 0; p <= 50; p += 10) {
        auto notice = std::make_unique<Notice>();
        notice->progress = p;
        if (!ui::PostMessage(id, ui::Message::With(kNoticeMessage, std::move(notice)))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

  void ShowCarouselPage(int page) {
    // The old page's button gets the disable image before page_ changes.
    FindControl<ui::Button>(fmt::format("carousel_{}_btn", page_))->SetNormalImage("img/carousel_disable_btn.png");
    // Wraps over four pages, so the timer moving on from page 3 gives 4 % 4 = 0.
    page_ = page % 4;
    FindControl<ui::Button>(fmt::format("carousel_{}_btn", page_))->SetNormalImage("img/carousel_enable_btn.png");
    FindControl("display_card")->SetBkImage(fmt::format("img/carousel_{}.png", page_));
  }

  std::uint32_t carousel_ms_;
  std::string card_ = "install_start_card";
  int page_ = 0;
  std::thread worker_;
};

// The agreement option gates install_btn as in MainWindow. Install only shows a fixed 30 percent
// state and starts no worker. Close and cancel both give Close(2).
class SdkWindow : public ui::Window {
 public:
  std::string GetWindowClassName() const override { return "vantrel_install_sdk"; }
  std::string GetSkinFile() const override { return "vantre_install_sdk_ui.xml"; }
  void InitWindow() override {
    FindControl("title_label")->SetText("是否安装【星际农场】");
    FindControl("content_label")->SetText("电脑上运行【星际农场】需由MorluneZonmart提供移动应用引擎服务");
    FindControl("app_name_label")->SetText("星际农场");
  }
  void Notify(ui::NotifyMsg& msg) override {
    if (msg.type != "click" || !msg.sender) return;
    const std::string name = msg.sender->GetName();
    auto* install = FindControl<ui::Button>("install_btn");
    if (name == "authorize_option") {
      const bool on = !FindControl<ui::Option>(name)->IsSelected();
      install->SetEnabled(on);
      install->SetNormalImage(on ? "img/sdk_confirm_btn_normal.png" : "img/sdk_confirm_btn_disable.png");
      install->SetHotImage(on ? "img/sdk_confirm_btn_hover.png" : "img/sdk_confirm_btn_disable.png");
      install->SetTextColor(ui::Color(on ? 0xFFFFFFFF : 0xFFA9A9A9));
    }
    if (name == "install_btn") {
      install->SetEnabled(false);
      FindControl("title_label")->SetText("【星际农场】安装中");
      FindControl("content_label")->SetText("移动应用引擎服务由MorluneZonmart提供");
      FindControl("install_start_card")->SetVisible(false);
      FindControl("installing_card")->SetVisible(true);
      FindControl("installing_precent_label")->SetText("30.00% 正在下载虚拟化组件，请稍候...");
      FindControl<ui::Progress>("installing_progress")->SetValue(30);
    }
    if (name == "close_btn" || name == "cancel_btn") Close(2);
  }
};

}  // namespace sample
