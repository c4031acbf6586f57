/*
 * Builds and runs two modal boxes: a message box with a title, a text, up to two buttons and a
 * feedback link, and a feedback tip box offering the messenger group or the forum. Each Show
 * builds its window on the stack, and RunBox opens, centers and runs it modally. Open reports the
 * box's impressions once the window exists, and OnFinalMessage reports their end. Clicks are
 * reported through ReportBoxClick and close the box with kBoxConfirm, kBoxCancel or kBoxClose.
 * Every group link passes through JoinGroup, which opens only http or https addresses.
 */
#include "wrapper/message_boxes.h"

#include <utility>

#include "common/base/log.h"
#include "common/base/system_registration.h"
#include "global_config/global_config.h"
#include "kits/ui/controls.h"
#include "platform/text.h"
#include "tool/feedback_page.h"
#include "wrapper/message_box_windows.h"
#include "wrapper/ui_events.h"

namespace wrapper {
namespace {

constexpr int kSingleButtonShift = 130;

// The box's buttons act once: a second click while the close is on its way does nothing.
bool IsBoxButton(std::string_view name) { return name == "close_btn" || name == "confirm_btn" || name == "cancel_btn"; }

bool IsWebLink(std::string_view link) {
  const bool web = platform::StartsWithNoCase(link, "https://") || platform::StartsWithNoCase(link, "http://");
  if (!web) return false;
  for (const char c : link) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The group link comes from the backend and goes to the shell's "open", which would start
// a program or open a local file named there: only a web address is opened, else the
// built-in group's.
void JoinGroup(const FeedbackGroup& group, bool with_diagnosis) {
  std::string link = group.tiko_group_link;
  // The fetched link is tried first; when it fails the check, the built-in configuration's link is
  // tried, and when that fails too nothing is opened.
  if (!IsWebLink(link)) {
    LOG("feedback group link is not a web address, the built-in one is used");
    link = fetcher::DefaultTikoGroupCfg().tiko_group_link;
    if (!IsWebLink(link)) {
      LOG("the built-in feedback group link is not a web address either");
      return;
    }
  }
  tool::OpenFeedbackUrl(link, with_diagnosis);
}

// When Open fails no window exists, so -1 is returned before any centering or showing; otherwise
// ShowModal's return value is the result.
template <typename Box>
int RunBox(Box& box, ui::Window* parent) {
  if (!box.Open(parent)) return -1;
  box.CenterWindow();
  return box.ShowModal();
}

}  // namespace

// A missing display name and an empty one both fall back to the store name constant.
std::string DisplayNameOrStore(const config::GlobalConfig& config) {
  std::string name = config.display_name.value_or(std::string());
  return name.empty() ? std::string(base::kStoreDisplayName) : name;
}

MessageBoxWindow::MessageBoxWindow(const config::GlobalConfig& config, std::string_view card_id,
                                   std::string_view source_card_id, std::string_view title, std::string_view content,
                                   FeedbackGroup group, std::string_view confirm_text, std::string_view cancel_text)
    : config_(config), card_id_(card_id), source_card_id_(source_card_id), title_(title), content_(content),
      group_(std::move(group)), confirm_text_(confirm_text), cancel_text_(cancel_text) {}

// Impressions are reported only after Create succeeds, so a box that never appeared reports no
// impression start.
bool MessageBoxWindow::Open(ui::Window* parent) {
  if (!Create(parent, DisplayNameOrStore(config_), true)) return false;
  ReportMessageBox(config_, true, card_id_, source_card_id_);
  return true;
}

void MessageBoxWindow::InitWindow() {
  if (auto* label = FindControl("title_label")) label->SetText(title_);
  if (auto* label = FindControl("content_label")) label->SetText(content_);
  ui::Control* confirm = FindControl("confirm_btn");
  ui::Control* cancel = FindControl("cancel_btn");
  // An empty text hides the button instead of showing it blank.
  if (confirm) {
    if (confirm_text_.empty()) {
      confirm->SetVisible(false);
    } else {
      confirm->SetText(confirm_text_);
    }
  }
  if (cancel) {
    if (cancel_text_.empty()) {
      cancel->SetVisible(false);
      // The single button moves to where the pair ended.
      if (confirm) confirm->SetPadding({kSingleButtonShift, 0, 0, 0});
    } else {
      cancel->SetText(cancel_text_);
    }
  }
}

void MessageBoxWindow::Notify(ui::NotifyMsg& msg) {
  if (msg.type != "click" || !msg.sender) return;
  const std::string name = msg.sender->GetName();
  // A box button is disabled first, then reported, then mapped to its result: close_btn to
  // kBoxClose, confirm_btn to kBoxConfirm, and cancel_btn to kBoxCancel.
  if (IsBoxButton(name)) {
    msg.sender->SetEnabled(false);
    ReportBoxClick(config_, card_id_, name, source_card_id_);
    Close(name == "close_btn" ? kBoxClose : name == "confirm_btn" ? kBoxConfirm : kBoxCancel);
  } else if (name == "feedback_icon" || name == "feedback_label") {
    ReportBoxClick(config_, card_id_, name, source_card_id_);
    // The box stays open: the user comes back to answer it.
    JoinGroup(group_, true);
  }
}

// Ends the same three button impressions that Open started, with the error code read at teardown.
void MessageBoxWindow::OnFinalMessage() { ReportMessageBox(config_, false, card_id_, source_card_id_); }

FeedbackBoxWindow::FeedbackBoxWindow(const config::GlobalConfig& config, std::string_view source_card_id,
                                     FeedbackGroup group)
    : config_(config), source_card_id_(source_card_id), group_(std::move(group)) {}

bool FeedbackBoxWindow::Open(ui::Window* parent) {
  if (!Create(parent, DisplayNameOrStore(config_), true)) return false;
  ReportFeedbackTipBox(config_, true, source_card_id_);
  return true;
}

// A missing option control counts as not selected, so the pages open without diagnosis
// information.
bool FeedbackBoxWindow::DiagnosisSelected() const {
  const auto* option = FindControl<ui::Option>("diagnosis_option");
  return option && option->IsSelected();
}

void FeedbackBoxWindow::Notify(ui::NotifyMsg& msg) {
  if (msg.type != "click" || !msg.sender) return;
  const std::string name = msg.sender->GetName();
  // The tip box always reports under kCardFeedbackTip rather than a card passed in, and here Close
  // is called before the click is reported.
  if (name == "close_btn") {
    msg.sender->SetEnabled(false);
    Close(kBoxClose);
    ReportBoxClick(config_, kCardFeedbackTip, name, source_card_id_);
    return;
  }
  // Any other click is ignored, and its sender stays enabled.
  if (name != "jointiko_btn" && name != "forum_btn") return;
  msg.sender->SetEnabled(false);
  // Read once and used both for the page that is opened and for the setup parameter of the click,
  // so the two always agree.
  const bool diagnosis = DiagnosisSelected();
  if (name == "jointiko_btn") {
    Close(kBoxConfirm);
    JoinGroup(group_, diagnosis);
  } else {
    Close(kBoxCancel);
    tool::OpenFeedbackPage(diagnosis);
  }
  ReportBoxClick(config_, kCardFeedbackTip, name, source_card_id_, {{"setup", std::string(SetupValue(diagnosis))}});
}

void FeedbackBoxWindow::OnFinalMessage() { ReportFeedbackTipBox(config_, false, source_card_id_); }

// The window lives on the stack for the whole modal run and is gone when Show returns.
int TinyMessageBox::Show(ui::Window* parent, const config::GlobalConfig& config, std::string_view card_id,
                         std::string_view source_card_id, std::string_view title, std::string_view content,
                         const FeedbackGroup& group, std::string_view confirm_text, std::string_view cancel_text) {
  MessageBoxWindow box(config, card_id, source_card_id, title, content, group, confirm_text, cancel_text);
  return RunBox(box, parent);
}

int FeedbackTipBox::Show(ui::Window* parent, const config::GlobalConfig& config, std::string_view source_card_id,
                         const FeedbackGroup& group) {
  FeedbackBoxWindow box(config, source_card_id, group);
  return RunBox(box, parent);
}

}  // namespace wrapper
