#pragma once
// The two small modal boxes of the windows: TinyMessageBox (a question or advice with up
// to two buttons and a feedback link) and FeedbackTipBox (join the messenger channel or
// go to the forum, with or without diagnosis information). Each reports its impressions
// and clicks with its own card and the card it was opened from. UI thread only.

#include <string>
#include <string_view>

#include "common/data/zon_recall.h"

namespace config {
class GlobalConfig;
}

namespace ui {
class Window;
}

namespace wrapper {

// The messenger group of the feedback links: built-in defaults, replaced by the fetched
// group configuration.
using FeedbackGroup = fetcher::TikoGroupCfg;

// The results a box closes with.
inline constexpr int kBoxConfirm = 1;  // confirm, or join
inline constexpr int kBoxCancel = 2;   // cancel, or forum
inline constexpr int kBoxClose = 8;    // the close button

inline constexpr std::string_view kMessageBoxClass = "vantrel_install_messagebox";
inline constexpr std::string_view kFeedbackBoxClass = "vantrel_install_feedback_box";

// The name the windows show: display_name, or "MorluneZonmart" when that is empty.
std::string DisplayNameOrStore(const config::GlobalConfig& config);

class TinyMessageBox {
 public:
  // Modal over `parent` (none: a box of its own); an empty button text hides that button
  // (an empty cancel text moves the confirm button right). The result, or -1 when no
  // window could be made.
  static int Show(ui::Window* parent, const config::GlobalConfig& config, std::string_view card_id,
                  std::string_view source_card_id, std::string_view title, std::string_view content,
                  const FeedbackGroup& group, std::string_view confirm_text, std::string_view cancel_text);
};

class FeedbackTipBox {
 public:
  static int Show(ui::Window* parent, const config::GlobalConfig& config, std::string_view source_card_id,
                  const FeedbackGroup& group);
};

}  // namespace wrapper
