// The UI analytics events as the report client receives them: impression sets in order
// with their extra parameters, the page of each window, clicks, box clicks, page ends and
// the error event.

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "global_config/global_config.h"
#include "tests/support/event_recorder.h"
#include "tests/support/temp_prefix.h"
#include "wrapper/ui_events.h"

namespace {

using Params = std::map<std::string, std::string>;
using ::testing::ElementsAreArray;

// What an event says beyond its identity and the installer base parameters.
struct Seen {
  // The event code as recorded, for example bx_imp, bx_imp_end, bx_clck or bx_error.
  std::string code;
  std::string card;
  std::string element;
  Params extra;
  // Compares all four fields, extra included, so ElementsAreArray fails on any missing, extra or
  // changed parameter.
  bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen in failure messages as "code card/element {k=v;...}".
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.code << " " << s.card << "/" << s.element << " {";
  for (const auto& [k, v] : s.extra) *os << k << "=" << v << ";";
  *os << "}";
}

// Parameters every event carries; SeenEvents leaves them out of `extra` so expectations list only
// event-specific ones. channel_id is also checked on its own against "4242".
const std::set<std::string> kBaseKeys = {"appid",       "apptype",  "channel_id",  "build_id",
                                         "installer_version", "from_source", "new_install", "exp_id",
                                         "sdk_product", "engine_type", "brand_code"};

// Fixture whose config values feed the expected parameters: error_code -7 shows up as "-7", the
// 4321 ms duration as "4321", create_desktop_link 0 as setup=disable on desktop_link_option.
class UiEventsTest : public ::testing::Test {
 public:
  // The other switches are on, so the default cases see setup=enable on authorize_option,
  // start_menu_option and auto_start_option.
  UiEventsTest() {
    config.channel_id = 4242;
    config.agreement_accepted = true;
    config.create_start_menu_link = 1;
    config.create_desktop_link = 0;
    config.auto_start_market = 1;
    config.error_code = -7;
    config.SetDuration(std::chrono::milliseconds(4321));
  }

  // Every event seen; each must carry its page and the base parameters.
  std::vector<Seen> SeenEvents(const std::string& page = "popup_install") const {
    // Built in the order the recorder holds the events, so callers can check order.
    std::vector<Seen> seen;
    for (const auto& e : events.Events()) {
      // A missing key compares as "" instead of throwing from at(), so the failure names the event
      // code.
      EXPECT_EQ(e.params.count("page_id") ? e.params.at("page_id") : "", page) << e.code;
      EXPECT_EQ(e.params.count("channel_id") ? e.params.at("channel_id") : "", "4242") << e.code;
      // card and element stay empty when the event has no such key; the error event relies on this
      // for its empty element.
      Seen s{e.code, "", "", {}};
      for (const auto& [key, value] : e.params) {
        if (key == "card_id") {
          s.card = value;
        } else if (key == "element_id") {
          s.element = value;
        } else if (key != "page_id" && !kBaseKeys.count(key)) {
          s.extra[key] = value;
        }
      }
      seen.push_back(std::move(s));
    }
    return seen;
  }

  support::TempPrefix prefix;
  config::GlobalConfig config;
  support::EventRecorder events;
};

// One impression set: `report` makes the calls against the fixture config, and `expected` is the
// whole event list in order.
struct SetCase {
  const char* name;
  std::function<void(const config::GlobalConfig&)> report;
  std::vector<Seen> expected;
};

// Prints only the case name so failure messages stay short.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const Params kLegacy0 = {{"legacy", "0"}};
const Params kLegacy1 = {{"legacy", "1"}};
// End parameters taken from the fixture: error -7 and duration 4321 ms.
const Params kInstallingEnd = {{"error_code", "-7"}, {"duration_time", "4321"}};

// In these cases the first bool picks bx_imp (true) or bx_imp_end (false), and a second bool,
// where given, becomes legacy "1" or "0". Elements with no legacy parameter, such as the feedback
// ones, get none, and the message-box sets carry source_card_id and error_code but no duration.
std::vector<SetCase> SetCases() {
  return {
      {"TitleBar",
       [](const auto& c) { wrapper::ReportTitleBar(c, true, wrapper::kCardCustom, true); },
       {{"bx_imp", "custom_install_card", "close_btn", kLegacy1},
        {"bx_imp", "custom_install_card", "mini_btn", kLegacy1}}},
      {"StartCardShown",
       [](const auto& c) { wrapper::ReportStartCard(c, true, false); },
       {{"bx_imp", "install_start_card", "close_btn", kLegacy0},
        {"bx_imp", "install_start_card", "mini_btn", kLegacy0},
        {"bx_imp", "install_start_card", "install_btn", kLegacy0},
        {"bx_imp", "install_start_card", "authorize_option", {{"legacy", "0"}, {"setup", "enable"}}},
        {"bx_imp", "install_start_card", "terms_label", kLegacy0},
        {"bx_imp", "install_start_card", "expand_btn", kLegacy0}}},
      {"StartCardEnd",
       [](const auto& c) { wrapper::ReportStartCard(c, false, true); },
       {{"bx_imp_end", "install_start_card", "close_btn", kLegacy1},
        {"bx_imp_end", "install_start_card", "mini_btn", kLegacy1},
        {"bx_imp_end", "install_start_card", "install_btn", kLegacy1},
        {"bx_imp_end", "install_start_card", "authorize_option", {{"legacy", "1"}, {"setup", "enable"}}},
        {"bx_imp_end", "install_start_card", "terms_label", kLegacy1},
        {"bx_imp_end", "install_start_card", "expand_btn", kLegacy1}}},
      {"CustomCard",
       [](const auto& c) { wrapper::ReportCustomCard(c, true); },
       {{"bx_imp", "custom_install_card", "browse_btn", {}},
        {"bx_imp", "custom_install_card", "start_menu_option", {{"setup", "enable"}}},
        {"bx_imp", "custom_install_card", "desktop_link_option", {{"setup", "disable"}}},
        {"bx_imp", "custom_install_card", "auto_start_option", {{"setup", "enable"}}}}},
      {"InstallingCardShown",
       [](const auto& c) { wrapper::ReportInstallingCard(c, true); },
       {{"bx_imp", "installing_card", "close_btn", kLegacy0},
        {"bx_imp", "installing_card", "mini_btn", kLegacy0},
        {"bx_imp", "installing_card", "feedback_icon", {}},
        {"bx_imp", "installing_card", "feedback_label", {}}}},
      {"InstallingCardEnd",
       [](const auto& c) { wrapper::ReportInstallingCard(c, false); },
       {{"bx_imp_end", "installing_card", "close_btn", {{"legacy", "0"}, {"error_code", "-7"}, {"duration_time", "4321"}}},
        {"bx_imp_end", "installing_card", "mini_btn", {{"legacy", "0"}, {"error_code", "-7"}, {"duration_time", "4321"}}},
        {"bx_imp_end", "installing_card", "feedback_icon", kInstallingEnd},
        {"bx_imp_end", "installing_card", "feedback_label", kInstallingEnd}}},
      {"CompleteCard",
       [](const auto& c) { wrapper::ReportCompleteCard(c, true, true); },
       {{"bx_imp", "install_complete_card", "close_btn", kLegacy1},
        {"bx_imp", "install_complete_card", "mini_btn", kLegacy1},
        {"bx_imp", "install_complete_card", "complete_btn", kLegacy1}}},
      {"SdkStart",
       [](const auto& c) { wrapper::ReportSdkStart(c, true, true); },
       {{"bx_imp", "install_start_card", "install_btn", kLegacy1},
        {"bx_imp", "install_start_card", "cancel_btn", kLegacy1},
        {"bx_imp", "install_start_card", "authorize_option", {{"legacy", "1"}, {"setup", "enable"}}},
        {"bx_imp", "install_start_card", "terms_label", kLegacy1},
        {"bx_imp", "install_start_card", "close_btn", kLegacy1}}},
      {"SdkInstallingShown",
       [](const auto& c) { wrapper::ReportSdkInstalling(c, true); },
       {{"bx_imp", "installing_card", "none_element", {}}, {"bx_imp", "installing_card", "close_btn", {}}}},
      {"SdkInstallingEnd",
       [](const auto& c) { wrapper::ReportSdkInstalling(c, false); },
       {{"bx_imp_end", "installing_card", "none_element", kInstallingEnd},
        {"bx_imp_end", "installing_card", "close_btn", kInstallingEnd}}},
      {"QuitBox",
       [](const auto& c) { wrapper::ReportMessageBox(c, true, wrapper::kCardQuit, wrapper::kCardInstalling); },
       {{"bx_imp", "quit_install_card", "close_btn", {{"source_card_id", "installing_card"}, {"error_code", "-7"}}},
        {"bx_imp", "quit_install_card", "confirm_btn", {{"source_card_id", "installing_card"}, {"error_code", "-7"}}},
        {"bx_imp", "quit_install_card", "cancel_btn", {{"source_card_id", "installing_card"}, {"error_code", "-7"}}}}},
      {"AdviceBoxEnd",
       [](const auto& c) { wrapper::ReportMessageBox(c, false, wrapper::kCardRemovable, wrapper::kCardCustom); },
       {{"bx_imp_end", "removeable_tip_card", "close_btn", {{"source_card_id", "custom_install_card"}, {"error_code", "-7"}}},
        {"bx_imp_end", "removeable_tip_card", "confirm_btn", {{"source_card_id", "custom_install_card"}, {"error_code", "-7"}}},
        {"bx_imp_end", "removeable_tip_card", "cancel_btn", {{"source_card_id", "custom_install_card"}, {"error_code", "-7"}}}}},
      {"FeedbackTipBox",
       [](const auto& c) { wrapper::ReportFeedbackTipBox(c, true, wrapper::kCardStart); },
       {{"bx_imp", "install_feedback_tip_card", "close_btn", {{"source_card_id", "install_start_card"}, {"error_code", "-7"}}},
        {"bx_imp", "install_feedback_tip_card", "jointiko_btn", {{"source_card_id", "install_start_card"}, {"error_code", "-7"}}},
        {"bx_imp", "install_feedback_tip_card", "forum_btn", {{"source_card_id", "install_start_card"}, {"error_code", "-7"}}}}},
  };
}

class ImpressionSetTest : public UiEventsTest, public ::testing::WithParamInterface<SetCase> {};

// Runs the case's calls on the fixture config and requires exactly the expected events, in that
// order.
TEST_P(ImpressionSetTest, ReportsEachElementInOrder) {
  GetParam().report(config);
  EXPECT_THAT(SeenEvents(), ElementsAreArray(GetParam().expected));
}

// The case name becomes the test name, so names have to be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Sets, ImpressionSetTest, ::testing::ValuesIn(SetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each switch is flipped from the fixture's value, and every setup parameter follows: agreement
// off gives disable, desktop link 1 gives enable.
TEST_F(UiEventsTest, SwitchesOffReportDisable) {
  config.agreement_accepted = false;
  config.create_start_menu_link = 0;
  config.create_desktop_link = 1;
  config.auto_start_market = 0;
  wrapper::ReportStartCard(config, true, false);
  wrapper::ReportCustomCard(config, true);
  // Keyed by element; each element with a setup parameter appears once across both sets.
  std::map<std::string, std::string> setups;
  for (const auto& s : SeenEvents()) {
    if (s.extra.count("setup")) setups[s.element] = s.extra.at("setup");
  }
  EXPECT_EQ(setups, (std::map<std::string, std::string>{{"authorize_option", "disable"},
                                                        {"start_menu_option", "disable"},
                                                        {"desktop_link_option", "enable"},
                                                        {"auto_start_option", "disable"}}));
}

// A fresh GlobalConfig carries neither the fixture's error code nor its duration, so the end event
// reports "0" for both, while the shown event carries no extra parameters. channel_id is set
// because SeenEvents checks it on every event.
TEST_F(UiEventsTest, InstallingEndWhileTheTaskRunsHasNoDurationYet) {
  config::GlobalConfig running;
  running.channel_id = 4242;
  wrapper::ReportImpression(running, false, wrapper::kCardInstalling, "feedback_icon");
  wrapper::ReportImpression(running, true, wrapper::kCardInstalling, "feedback_icon");
  EXPECT_THAT(SeenEvents(), ElementsAreArray(std::vector<Seen>{
                                {"bx_imp_end", "installing_card", "feedback_icon", {{"error_code", "0"}, {"duration_time", "0"}}},
                                {"bx_imp", "installing_card", "feedback_icon", {}}}));
}

// With install_ui 1 every event, click and error included, must carry page popup_sdk_install: 1
// click + 5 SdkStart impressions + 1 error = 7.
TEST_F(UiEventsTest, SdkWindowReportsItsOwnPage) {
  config.install_ui = 1;
  wrapper::ReportClick(config, wrapper::kCardStart, "authorize_option", {{"setup", "enable"}});
  wrapper::ReportSdkStart(config, true, false);
  wrapper::ReportError(config);
  ASSERT_EQ(SeenEvents("popup_sdk_install").size(), 7u);
}

// The legacy argument is optional: true gives "1", false gives "0", and leaving it out gives no
// legacy key at all.
TEST_F(UiEventsTest, ClickCarriesLegacyOnlyWhenGiven) {
  wrapper::ReportClick(config, wrapper::kCardComplete, "complete_btn", {}, true);
  wrapper::ReportClick(config, wrapper::kCardStart, "install_btn", {}, false);
  wrapper::ReportClick(config, wrapper::kCardStart, "terms_label");
  EXPECT_THAT(SeenEvents(), ElementsAreArray(std::vector<Seen>{
                                {"bx_clck", "install_complete_card", "complete_btn", kLegacy1},
                                {"bx_clck", "install_start_card", "install_btn", kLegacy0},
                                {"bx_clck", "install_start_card", "terms_label", {}}}));
}

// with_duration says whether the click also expects duration_time.
struct BoxClickCase {
  const char* name;
  std::string_view card;
  const char* element;
  bool with_duration;
};

void PrintTo(const BoxClickCase& c, std::ostream* os) { *os << c.name; }

class BoxClickTest : public UiEventsTest, public ::testing::WithParamInterface<BoxClickCase> {};

// Every box click carries its source card, the fixture's error code and the caller's extra
// parameters; of these cases only the confirmed quit adds duration_time "4321".
TEST_P(BoxClickTest, DurationOnlyOnTheConfirmedQuit) {
  const auto& c = GetParam();
  wrapper::ReportBoxClick(config, c.card, c.element, wrapper::kCardInstalling, {{"setup", "enable"}});
  Params extra = {{"source_card_id", "installing_card"}, {"error_code", "-7"}, {"setup", "enable"}};
  if (c.with_duration) extra["duration_time"] = "4321";
  // card is a string_view, while Seen holds a std::string.
  EXPECT_THAT(SeenEvents(), ElementsAreArray(std::vector<Seen>{{"bx_clck", std::string(c.card), c.element, extra}}));
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, BoxClickTest,
    ::testing::Values(BoxClickCase{"QuitConfirm", wrapper::kCardQuit, "confirm_btn", true},
                      BoxClickCase{"QuitCancel", wrapper::kCardQuit, "cancel_btn", false},
                      BoxClickCase{"QuitClose", wrapper::kCardQuit, "close_btn", false},
                      BoxClickCase{"SsdTipConfirm", wrapper::kCardSsdTip, "confirm_btn", false},
                      BoxClickCase{"FeedbackJoin", wrapper::kCardFeedbackTip, "jointiko_btn", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty `elements` means no events are expected for that card in that window.
struct PageEndCase {
  const char* name;
  int install_ui;
  std::string_view card;
  std::vector<std::string> elements;  // of `card`, in order
};

void PrintTo(const PageEndCase& c, std::ostream* os) { *os << c.name; }

class PageEndTest : public UiEventsTest, public ::testing::WithParamInterface<PageEndCase> {};

// Page end emits bx_imp_end for each element of the given card, in order, under the page of the
// window selected by install_ui.
TEST_P(PageEndTest, EndsTheSetOfTheCurrentCard) {
  const auto& c = GetParam();
  config.install_ui = c.install_ui;
  wrapper::ReportPageEnd(config, c.card, true);
  std::vector<std::string> elements;
  // install_ui 1 selects the SDK window's page, anything else the main one.
  for (const auto& s : SeenEvents(c.install_ui == 1 ? "popup_sdk_install" : "popup_install")) {
    EXPECT_EQ(s.code, "bx_imp_end");
    EXPECT_EQ(s.card, c.card);
    elements.push_back(s.element);
  }
  EXPECT_EQ(elements, c.elements);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PageEndTest,
    ::testing::Values(
        PageEndCase{"MainStart", 0, wrapper::kCardStart,
                    {"close_btn", "mini_btn", "install_btn", "authorize_option", "terms_label", "expand_btn"}},
        PageEndCase{"MainCustom", 0, wrapper::kCardCustom,
                    {"browse_btn", "start_menu_option", "desktop_link_option", "auto_start_option"}},
        PageEndCase{"MainInstalling", 0, wrapper::kCardInstalling,
                    {"close_btn", "mini_btn", "feedback_icon", "feedback_label"}},
        PageEndCase{"MainComplete", 0, wrapper::kCardComplete, {"close_btn", "mini_btn", "complete_btn"}},
        PageEndCase{"MainBoxCard", 0, wrapper::kCardQuit, {}},
        PageEndCase{"MainNoCard", 0, wrapper::kCardNone, {}},
        PageEndCase{"SdkStart", 1, wrapper::kCardStart,
                    {"install_btn", "cancel_btn", "authorize_option", "terms_label", "close_btn"}},
        PageEndCase{"SdkInstalling", 1, wrapper::kCardInstalling, {"none_element", "close_btn"}},
        PageEndCase{"SdkCustom", 1, wrapper::kCardCustom, {}},
        PageEndCase{"SdkComplete", 1, wrapper::kCardComplete, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// sub_codes[1] is expected back as detail_code_1; the event names installing_card with no element,
// and caller parameters are kept beside the run's error code, component and duration.
TEST_F(UiEventsTest, ErrorEventCarriesTheRunResult) {
  config.sub_codes[1] = 404;
  config.SetCurrentComponent("engine");
  wrapper::ReportError(config, {{"extra", "kept"}});
  const auto seen = SeenEvents();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, "bx_error");
  EXPECT_EQ(seen[0].card, "installing_card");
  EXPECT_EQ(seen[0].element, "");
  EXPECT_EQ(seen[0].extra.at("error_code"), "-7");
  EXPECT_EQ(seen[0].extra.at("detail_code_1"), "404");
  EXPECT_EQ(seen[0].extra.at("current_component"), "engine");
  EXPECT_EQ(seen[0].extra.at("duration_time"), "4321");
  EXPECT_EQ(seen[0].extra.at("extra"), "kept");
}

}  // namespace
