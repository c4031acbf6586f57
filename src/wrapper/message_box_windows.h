#pragma once
// The windows behind TinyMessageBox and FeedbackTipBox (message_boxes.h): each reports its
// impressions and clicks with its own card and the card it was opened from, and closes
// with the box results. Show opens one, centres it and runs it modally; a window can also
// be opened and driven without the modal loop. UI thread only.

#include <string>
#include <string_view>

#include "kits/ui/window.h"
#include "wrapper/message_boxes.h"

namespace wrapper {

class MessageBoxWindow : public ui::Window {
 public:
  MessageBoxWindow(const config::GlobalConfig& config, std::string_view card_id, std::string_view source_card_id,
                   std::string_view title, std::string_view content, FeedbackGroup group,
                   std::string_view confirm_text, std::string_view cancel_text);

  std::string GetWindowClassName() const override { return std::string(kMessageBoxClass); }
  std::string GetSkinFile() const override { return "vantre_install_messagebox.xml"; }
  void InitWindow() override;
  void Notify(ui::NotifyMsg& msg) override;
  // The impression ends, once the window is gone.
  void OnFinalMessage() override;
  // Its owner closed: the box is answered as cancelled.
  int ResultWhenOwnerCloses() const override { return kBoxCancel; }

  // Makes the window (visible, owned by `parent`, titled DisplayNameOrStore) and reports the
  // impressions; false when no window could be made (nothing is reported then).
  bool Open(ui::Window* parent);

 private:
  const config::GlobalConfig& config_;
  std::string card_id_;
  std::string source_card_id_;
  std::string title_;
  std::string content_;
  FeedbackGroup group_;
  std::string confirm_text_;
  std::string cancel_text_;
};

class FeedbackBoxWindow : public ui::Window {
 public:
  FeedbackBoxWindow(const config::GlobalConfig& config, std::string_view source_card_id, FeedbackGroup group);

  std::string GetWindowClassName() const override { return std::string(kFeedbackBoxClass); }
  std::string GetSkinFile() const override { return "vantre_install_feedback_box.xml"; }
  void Notify(ui::NotifyMsg& msg) override;
  void OnFinalMessage() override;
  int ResultWhenOwnerCloses() const override { return kBoxCancel; }

  bool Open(ui::Window* parent);

 private:
  bool DiagnosisSelected() const;

  const config::GlobalConfig& config_;
  std::string source_card_id_;
  FeedbackGroup group_;
};

}  // namespace wrapper
