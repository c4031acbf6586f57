/*
 * Builds and sends the installer's analytics events. Each report fills a parameter map, adds the
 * page, card and element identity through AddIdentity, and passes the map to
 * config::ReportInstallerEvent under an impression, impression end or click name. Card sets send
 * one event per element in a fixed order. ReportPageEnd picks the set to end from install_ui and
 * the current card. error_code, duration_time and setup values are read from the shared
 * configuration when each event is made.
 */
#include "wrapper/ui_events.h"

#include <initializer_list>
#include <optional>
#include <string>

#include "global_config/global_config.h"
#include "wrapper/install_error_event.h"

namespace wrapper {
namespace {

std::string LegacyValue(bool legacy) { return legacy ? "1" : "0"; }

// The identity keys are assigned over the caller's map, so any page_id, card_id or element_id a
// caller put in is replaced.
void AddIdentity(const config::GlobalConfig& config, config::EventParams& params, std::string_view card,
                 std::string_view element) {
  params["page_id"] = std::string(UiPageId(config));
  params["card_id"] = std::string(card);
  params["element_id"] = std::string(element);
}

// Read with load() each time, so every event carries the code as it is at report time.
std::string ErrorCodeValue(const config::GlobalConfig& config) { return std::to_string(config.error_code.load()); }

// The task's duration; the worker records it only when it ends, so 0 while it runs.
std::string DurationValue(const config::GlobalConfig& config) { return std::to_string(config.Detail().duration.count()); }

config::EventParams Legacy(bool legacy) { return {{"legacy", LegacyValue(legacy)}}; }

config::EventParams LegacySetup(bool legacy, bool enabled) {
  return {{"legacy", LegacyValue(legacy)}, {"setup", std::string(SetupValue(enabled))}};
}

config::EventParams Setup(bool enabled) { return {{"setup", std::string(SetupValue(enabled))}}; }

// An empty option counts as off, and any non-zero value counts as on.
bool Switch(const std::optional<int>& value) { return value.value_or(0) != 0; }

// One impression set: an event per element, in order, each with its own parameters.
struct SetElement {
  std::string_view element;
  config::EventParams params;
};

// Each element goes through ReportImpression, so sets get the same identity and installing-card
// end parameters as single impressions.
void ReportSet(const config::GlobalConfig& config, bool shown, std::string_view card,
               std::initializer_list<SetElement> elements) {
  for (const auto& item : elements) ReportImpression(config, shown, card, item.element, item.params);
}

// The elements of a box card: each carries the card it was opened from and the run result.
void ReportBoxElements(const config::GlobalConfig& config, bool shown, std::string_view card,
                       std::string_view source_card, std::initializer_list<std::string_view> elements) {
  // Each element carries the same source card and the error code read separately for each event.
  for (const auto element : elements) {
    ReportImpression(config, shown, card, element,
                     {{"source_card_id", std::string(source_card)}, {"error_code", ErrorCodeValue(config)}});
  }
}

}  // namespace

std::string_view SetupValue(bool enabled) { return enabled ? "enable" : "disable"; }

void ReportImpression(const config::GlobalConfig& config, bool shown, std::string_view card,
                      std::string_view element, config::EventParams params) {
  AddIdentity(config, params, card, element);
  // Only the end of an installing_card impression adds error_code and duration_time; starts and
  // other cards carry just the caller's parameters and the identity.
  if (!shown && card == kCardInstalling) {
    params["error_code"] = ErrorCodeValue(config);
    params["duration_time"] = DurationValue(config);
  }
  config::ReportInstallerEvent(config, shown ? "bx_imp" : "bx_imp_end", std::move(params));
}

void ReportClick(const config::GlobalConfig& config, std::string_view card, std::string_view element,
                 config::EventParams params, std::optional<bool> legacy) {
  AddIdentity(config, params, card, element);
  // A click without a legacy value has no legacy key at all, rather than "0".
  if (legacy) params["legacy"] = LegacyValue(*legacy);
  config::ReportInstallerEvent(config, "bx_clck", std::move(params));
}

void ReportBoxClick(const config::GlobalConfig& config, std::string_view card, std::string_view element,
                    std::string_view source_card, config::EventParams params) {
  // Source card and error code are set before ReportClick, so they travel with the identity that
  // ReportClick adds.
  params["source_card_id"] = std::string(source_card);
  params["error_code"] = ErrorCodeValue(config);
  if (element == "confirm_btn" && card == kCardQuit) params["duration_time"] = DurationValue(config);
  ReportClick(config, card, element, std::move(params));
}

void ReportTitleBar(const config::GlobalConfig& config, bool shown, std::string_view card, bool legacy) {
  ReportSet(config, shown, card, {{"close_btn", Legacy(legacy)}, {"mini_btn", Legacy(legacy)}});
}

void ReportStartCard(const config::GlobalConfig& config, bool shown, bool legacy) {
  ReportTitleBar(config, shown, kCardStart, legacy);
  // The authorize option's setup comes from agreement_accepted at report time, so the end event
  // can differ from the start event.
  ReportSet(config, shown, kCardStart,
            {{"install_btn", Legacy(legacy)},
             {"authorize_option", LegacySetup(legacy, config.agreement_accepted)},
             {"terms_label", Legacy(legacy)},
             {"expand_btn", Legacy(legacy)}});
}

void ReportCustomCard(const config::GlobalConfig& config, bool shown) {
  // browse_btn has no extra parameter; each option reports enable when its setting is non-zero.
  ReportSet(config, shown, kCardCustom,
            {{"browse_btn", {}},
             {"start_menu_option", Setup(Switch(config.create_start_menu_link))},
             {"desktop_link_option", Setup(Switch(config.create_desktop_link))},
             {"auto_start_option", Setup(Switch(config.auto_start_market))}});
}

void ReportInstallingCard(const config::GlobalConfig& config, bool shown) {
  ReportTitleBar(config, shown, kCardInstalling, false);
  ReportSet(config, shown, kCardInstalling, {{"feedback_icon", {}}, {"feedback_label", {}}});
}

void ReportCompleteCard(const config::GlobalConfig& config, bool shown, bool legacy) {
  ReportTitleBar(config, shown, kCardComplete, legacy);
  ReportSet(config, shown, kCardComplete, {{"complete_btn", Legacy(legacy)}});
}

void ReportSdkStart(const config::GlobalConfig& config, bool shown, bool legacy) {
  ReportSet(config, shown, kCardStart,
            {{"install_btn", Legacy(legacy)},
             {"cancel_btn", Legacy(legacy)},
             {"authorize_option", LegacySetup(legacy, config.agreement_accepted)},
             {"terms_label", Legacy(legacy)},
             {"close_btn", Legacy(legacy)}});
}

void ReportSdkInstalling(const config::GlobalConfig& config, bool shown) {
  // The SDK installing card reports a none_element entry and its close button, with no legacy
  // value.
  ReportSet(config, shown, kCardInstalling, {{"none_element", {}}, {"close_btn", {}}});
}

void ReportMessageBox(const config::GlobalConfig& config, bool shown, std::string_view card,
                      std::string_view source_card) {
  ReportBoxElements(config, shown, card, source_card, {"close_btn", "confirm_btn", "cancel_btn"});
}

void ReportFeedbackTipBox(const config::GlobalConfig& config, bool shown, std::string_view source_card) {
  ReportBoxElements(config, shown, kCardFeedbackTip, source_card, {"close_btn", "jointiko_btn", "forum_btn"});
}

void ReportPageEnd(const config::GlobalConfig& config, std::string_view current_card, bool legacy) {
  // The SDK window ends only its start and installing sets, and its start set already includes
  // cancel_btn and close_btn in place of a title-bar set.
  if (config.install_ui == 1) {
    if (current_card == kCardStart) {
      ReportSdkStart(config, false, legacy);
    } else if (current_card == kCardInstalling) {
      ReportSdkInstalling(config, false);
    }
    return;
  }
  // Quit, tip and other box cards match none of these branches and report nothing here.
  if (current_card == kCardStart) {
    ReportStartCard(config, false, legacy);
  } else if (current_card == kCardCustom) {
    ReportCustomCard(config, false);
  } else if (current_card == kCardInstalling) {
    ReportInstallingCard(config, false);
  } else if (current_card == kCardComplete) {
    ReportCompleteCard(config, false, legacy);
  }
}

// Forwards unchanged, so this event gets no page, card or element identity.
void ReportError(const config::GlobalConfig& config, config::EventParams params) {
  ReportInstallError(config, std::move(params));
}

}  // namespace wrapper
