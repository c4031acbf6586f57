#pragma once
// The analytics events of the windows: impressions ("bx_imp", "bx_imp_end"), clicks
// ("bx_clck") and the install error ("bx_error"). Every event carries "page_id" (the SDK
// window's page when install_ui is 1), "card_id", "element_id" (not for "bx_error") and
// the installer base parameters. Any thread may report; the reporter queues.

#include <optional>
#include <string_view>

#include "global_config/installer_events.h"

namespace config {
class GlobalConfig;
}

namespace wrapper {

// Cards of the windows and of their boxes; the card ids of the events.
inline constexpr std::string_view kCardStart = "install_start_card";
inline constexpr std::string_view kCardCustom = "custom_install_card";
inline constexpr std::string_view kCardInstalling = "installing_card";
inline constexpr std::string_view kCardComplete = "install_complete_card";
inline constexpr std::string_view kCardQuit = "quit_install_card";
inline constexpr std::string_view kCardRemovable = "removeable_tip_card";
inline constexpr std::string_view kCardSsdTip = "install_ssd_tip_card";
// The box that refuses a chosen install folder that cannot be made or written.
inline constexpr std::string_view kCardPathTip = "install_path_tip_card";
inline constexpr std::string_view kCardFeedbackTip = "install_feedback_tip_card";
inline constexpr std::string_view kCardNone = "none_card";

// "enable" or "disable".
std::string_view SetupValue(bool enabled);

// "bx_imp" when `shown`, else "bx_imp_end"; the end of an "installing_card" impression
// also carries "error_code" and "duration_time".
void ReportImpression(const config::GlobalConfig& config, bool shown, std::string_view card,
                      std::string_view element, config::EventParams params = {});
// "bx_clck"; "legacy" ("1" or "0") only when `legacy` is given.
void ReportClick(const config::GlobalConfig& config, std::string_view card, std::string_view element,
                 config::EventParams params = {}, std::optional<bool> legacy = std::nullopt);
// A click in a box: adds "source_card_id", "error_code" and, for "confirm_btn" in
// "quit_install_card", "duration_time".
void ReportBoxClick(const config::GlobalConfig& config, std::string_view card, std::string_view element,
                    std::string_view source_card, config::EventParams params = {});

// The impression sets, one event per element in the set's order.
void ReportTitleBar(const config::GlobalConfig& config, bool shown, std::string_view card, bool legacy);
void ReportStartCard(const config::GlobalConfig& config, bool shown, bool legacy);
void ReportCustomCard(const config::GlobalConfig& config, bool shown);
void ReportInstallingCard(const config::GlobalConfig& config, bool shown);
void ReportCompleteCard(const config::GlobalConfig& config, bool shown, bool legacy);
void ReportSdkStart(const config::GlobalConfig& config, bool shown, bool legacy);
void ReportSdkInstalling(const config::GlobalConfig& config, bool shown);
void ReportMessageBox(const config::GlobalConfig& config, bool shown, std::string_view card,
                      std::string_view source_card);
void ReportFeedbackTipBox(const config::GlobalConfig& config, bool shown, std::string_view source_card);

// The impression ends of the set of `current_card` in the window of the configuration
// (SDK window when install_ui is 1); other cards report nothing.
void ReportPageEnd(const config::GlobalConfig& config, std::string_view current_card, bool legacy);

// "bx_error" (ReportInstallError of install_error_event.h).
void ReportError(const config::GlobalConfig& config, config::EventParams params = {});

}  // namespace wrapper
