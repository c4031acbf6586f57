// The message box and the feedback tip box on the headless renderer: their content from
// the real skin, their results, the feedback operations they start (the browser is the
// testbed's recording fake on PATH, the clipboard the prefix's file) and their events.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/feedback/diagnosis.h"
#include "global_config/global_config.h"
#include "kits/ui/automation.h"
#include "kits/ui/controls.h"
#include "kits/ui/skin.h"
#include "platform/system_stores.h"
#include "tests/support/dead_url.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_programs.h"
#include "tests/support/modal_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"
#include "tests/support/wait_for.h"
#include "wrapper/message_box_windows.h"
#include "wrapper/message_boxes.h"
#include "wrapper/ui_events.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The link carried by the test's group; seeing it opened shows that the group's own link was used.
constexpr const char* kGroupLink = "https://channel.test/join/feedback-group";
// The fallback link, supplied through VANTREL_FEEDBACK_GROUP_LINK. UnsafeLinkTest expects it
// whenever the group's link is refused.
constexpr const char* kDefaultGroupLink = "https://groups.test/join?group=1";

// Every box test uses this group, whose link is kGroupLink.
wrapper::FeedbackGroup Group() { return {"123456789", kGroupLink}; }

class BoxTest : public ::testing::Test {
 protected:
  // The skin must be loaded before any window opens. The fake program is then copied in as
  // xdg-open under the prefix's fake-bin, so opening a link runs the fake and records its
  // arguments.
  void SetUp() override {
    ASSERT_TRUE(support::LoadEmbeddedSkin());
    // The fake stands in for the browser opener: what it was given is recorded.
    ASSERT_TRUE(fs::copy_file(VANTREL_FAKE_PROGRAM, prefix_.root() / "fake-bin" / "xdg-open",
                              fs::copy_options::overwrite_existing));
    // Both display variables are cleared for every test, so the boxes see no display set.
    display_.Unset();
    wayland_.Unset();
    // These values surface later: error_code 2 becomes the "error_code" of click events. Together
    // with sub code 1 at 404, it gives the "code-2-d0-0-d1-404-d2-0-d3-0" ending of the clipboard
    // diagnosis path.
    config_.channel_id = 2000;
    config_.error_code = 2;
    config_.sub_codes[1] = 404;
  }
  void TearDown() override {
    // Packages started by a test finish inside its prefix.
    EXPECT_TRUE(feedback::TheDiagnosisStarter().Wait(120s));
    ui::Shutdown();
    ui::ClearSkin();
  }

  // What the browser was given, once `count` addresses arrived.
  std::vector<std::string> Opened(std::size_t count) {
    // The wait's own result is not checked; callers judge the returned list instead.
    fakes_.WaitForRuns(count);
    std::vector<std::string> urls;
    // A run without arguments yields an empty entry, so the list keeps exactly one entry per run.
    for (const auto& run : fakes_.Runs()) urls.push_back(run.args.empty() ? "" : run.args.front());
    return urls;
  }

  // "code:element" of the events, in order.
  std::vector<std::string> EventLines() const {
    std::vector<std::string> lines;
    for (const auto& e : events_.Events()) {
      // Events without an element_id still appear, as "code:", so the order of all events is kept.
      lines.push_back(e.code + ":" + (e.params.count("element_id") ? e.params.at("element_id") : ""));
    }
    return lines;
  }

  // Members are built in declaration order, so prefix_ exists before fakes_ is built from its
  // root.
  support::TempPrefix prefix_{"vantrel-boxes"};
  support::FakePrograms fakes_{VANTREL_FAKE_PROGRAM, prefix_.root()};
  support::ScopedEnv display_{"DISPLAY"};
  support::ScopedEnv wayland_{"WAYLAND_DISPLAY"};
  support::ScopedEnv backend_{"VANTREL_BACKEND_URL", support::DeadUrl()};
  support::ScopedEnv support_{"VANTREL_SUPPORT_URL", "https://support.test/"};
  support::ScopedEnv default_group_{"VANTREL_FEEDBACK_GROUP_LINK", kDefaultGroupLink};
  // A reference to the shared GlobalConfig::Get() instance, so the values set in SetUp change that
  // instance, not a copy.
  config::GlobalConfig& config_ = config::GlobalConfig::Get();
  support::EventRecorder events_;
};

// --- The layouts -----------------------------------------------------------------------

struct LayoutCase {
  const char* skin_file;
  int width;
  int height;
  // A text of "*" skips the text check; any other value, including "", must match exactly.
  std::vector<std::pair<std::string, std::string>> controls;  // name, text ("*": any)
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.skin_file; }

class LayoutTest : public BoxTest, public ::testing::WithParamInterface<LayoutCase> {};

// The probe window loads the skin file directly and must have the listed client size. Every listed
// control must exist and be shown.
TEST_P(LayoutTest, HoldsEveryControlOfTheBox) {
  const auto& c = GetParam();
  support::TestWindow window("layout_probe", c.skin_file);
  ASSERT_TRUE(window.Create(nullptr, "probe", true));
  EXPECT_EQ(window.GetClientSize().cx, c.width);
  EXPECT_EQ(window.GetClientSize().cy, c.height);
  for (const auto& [name, text] : c.controls) {
    const ui::Control* control = window.FindControl(name);
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(control->IsShown()) << name;
    if (text != "*") {
      EXPECT_EQ(control->GetText(), text) << name;
    }
  }
}

// Instance names are picked by index, 0 as MessageBox and 1 as FeedbackBox, so reordering the
// values would mislabel them.
INSTANTIATE_TEST_SUITE_P(
    Skin, LayoutTest,
    ::testing::Values(
        LayoutCase{"vantre_install_messagebox.xml",
                   464,
                   220,
                   {{"close_btn", "*"},
                    {"title_label", "*"},
                    {"content_label", "*"},
                    {"feedback_icon", ""},
                    {"feedback_label", "加频道反馈"},
                    {"confirm_btn", "*"},
                    {"cancel_btn", "*"}}},
        LayoutCase{"vantre_install_feedback_box.xml",
                   474,
                   220,
                   {{"close_btn", "*"},
                    {"title_label", "问题反馈或建议"},
                    {"content_label", "若您在使用过程中遇到问题，请加入官方频道，工作人员将会为您解决问题。"},
                    {"diagnosis_option", "复制诊断信息到剪切板"},
                    {"jointiko_btn", "加频道反馈"},
                    {"forum_btn", "去论坛反馈"}}}),
    [](const auto& info) { return info.index == 0 ? std::string("MessageBox") : std::string("FeedbackBox"); });

TEST_F(BoxTest, TheFeedbackBoxStartsWithDiagnosisSelected) {
  wrapper::FeedbackBoxWindow box(config_, wrapper::kCardInstalling, Group());
  ASSERT_TRUE(box.Open(nullptr));
  // The option starts selected, so the diagnosis goes along unless the user clears it.
  EXPECT_TRUE(box.FindControl<ui::Option>("diagnosis_option")->IsSelected());
  EXPECT_EQ(box.GetWindowClassName(), "vantrel_install_feedback_box");
}

// --- The message box -------------------------------------------------------------------

struct ButtonsCase {
  const char* name;
  const char* confirm;
  const char* cancel;
  bool confirm_shown;
  bool cancel_shown;
  int confirm_left_padding;
};

void PrintTo(const ButtonsCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxButtonsTest : public BoxTest, public ::testing::WithParamInterface<ButtonsCase> {};

// An empty text hides its button. Per the rows, the confirm button's left padding is 20 when
// cancel is shown and 130 when cancel is hidden, whether or not confirm itself is shown.
TEST_P(MessageBoxButtonsTest, EmptyTextsHideTheirButtons) {
  const auto& c = GetParam();
  wrapper::MessageBoxWindow box(config_, wrapper::kCardQuit, wrapper::kCardStart, "退出安装", "确定要退出吗？",
                                Group(), c.confirm, c.cancel);
  ASSERT_TRUE(box.Open(nullptr));
  EXPECT_EQ(box.GetWindowClassName(), "vantrel_install_messagebox");
  EXPECT_EQ(box.GetClientSize().cx, 464);
  EXPECT_EQ(box.GetClientSize().cy, 220);
  EXPECT_EQ(box.FindControl("title_label")->GetText(), "退出安装");
  EXPECT_EQ(box.FindControl("content_label")->GetText(), "确定要退出吗？");
  auto* confirm = box.FindControl("confirm_btn");
  auto* cancel = box.FindControl("cancel_btn");
  EXPECT_EQ(confirm->IsShown(), c.confirm_shown);
  EXPECT_EQ(cancel->IsShown(), c.cancel_shown);
  if (c.confirm_shown) {
    EXPECT_EQ(confirm->GetText(), c.confirm);
  }
  if (c.cancel_shown) {
    EXPECT_EQ(cancel->GetText(), c.cancel);
  }
  EXPECT_EQ(confirm->GetPadding().left, c.confirm_left_padding);
}

INSTANTIATE_TEST_SUITE_P(Texts, MessageBoxButtonsTest,
                         ::testing::Values(ButtonsCase{"Both", "退出", "取消", true, true, 20},
                                           ButtonsCase{"ConfirmOnly", "确认", "", true, false, 130},
                                           ButtonsCase{"CancelOnly", "", "取消", false, true, 20},
                                           ButtonsCase{"None", "", "", false, false, 130}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hiding cancel moves confirm 110 px to the right, the same as the padding difference 130 - 20 in
// the rows above.
TEST_F(BoxTest, TheSingleButtonSitsFurtherRightThanInThePair) {
  auto confirm_left = [&](const char* cancel) {
    wrapper::MessageBoxWindow box(config_, wrapper::kCardSsdTip, wrapper::kCardCustom, "t", "c", Group(), "确认",
                                  cancel);
    EXPECT_TRUE(box.Open(nullptr));
    // The predicate never ends the loop early, so the full 50 ms passes before the position is
    // read.
    ui::RunMessageLoop([] { return false; }, 50ms);  // arranged and painted
    return box.FindControl("confirm_btn")->GetPos().left;
  };
  const int pair = confirm_left("取消");
  const int single = confirm_left("");
  EXPECT_EQ(single - pair, 110);
}

struct TitleCase {
  const char* display_name;
  const char* title;
};

class BoxTitleTest : public BoxTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(BoxTitleTest, TitledWithTheDisplayName) {
  // A local config rather than the shared one, so display_name is set only for this test.
  config::GlobalConfig config;
  config.display_name = GetParam().display_name;
  wrapper::MessageBoxWindow box(config, wrapper::kCardQuit, wrapper::kCardStart, "t", "c", Group(), "确认", "");
  ASSERT_TRUE(box.Open(nullptr));
  EXPECT_EQ(box.GetTitle(), GetParam().title);
  wrapper::FeedbackBoxWindow feedback(config, wrapper::kCardStart, Group());
  ASSERT_TRUE(feedback.Open(nullptr));
  EXPECT_EQ(feedback.GetTitle(), GetParam().title);
}

// An empty display_name falls back to "MorluneZonmart" as the window title; a set name is used
// unchanged by both boxes.
INSTANTIATE_TEST_SUITE_P(Names, BoxTitleTest,
                         ::testing::Values(TitleCase{"", "MorluneZonmart"}, TitleCase{"星际农场", "星际农场"}));

TEST_F(BoxTest, AButtonActsOnlyOnce) {
  wrapper::MessageBoxWindow box(config_, wrapper::kCardQuit, wrapper::kCardInstalling, "t", "c", Group(), "退出",
                                "取消");
  ASSERT_TRUE(box.Open(nullptr));
  ASSERT_EQ(box.Click("confirm_btn"), ui::ClickError::None);
  // The first click disables the button, so a repeated click is refused with ControlDisabled and
  // acts only once.
  EXPECT_EQ(box.Click("confirm_btn"), ui::ClickError::ControlDisabled);
  ASSERT_TRUE(ui::RunMessageLoop([&] { return !box.IsOpen(); }, 10s));
  EXPECT_EQ(box.GetResult(), wrapper::kBoxConfirm);
  // Opening records an impression for each of the three buttons, then comes the one click, then
  // the same three get impression-end events on close, in that order.
  EXPECT_THAT(EventLines(), ElementsAre("bx_imp:close_btn", "bx_imp:confirm_btn", "bx_imp:cancel_btn",
                                        "bx_clck:confirm_btn", "bx_imp_end:close_btn", "bx_imp_end:confirm_btn",
                                        "bx_imp_end:cancel_btn"));
}

struct ResultCase {
  const char* button;
  int result;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.button; }

class MessageBoxResultTest : public BoxTest, public ::testing::WithParamInterface<ResultCase> {};

// ModalUser finds the modal box by its window class name and plays the clicks while Show blocks.
// Show returns the result tied to the clicked button.
TEST_P(MessageBoxResultTest, ClosesWithTheResultOfItsButton) {
  const auto& c = GetParam();
  support::ModalUser user("vantrel_install_messagebox");
  const int result = user.Play(
      [&] {
        return wrapper::TinyMessageBox::Show(nullptr, config_, wrapper::kCardQuit, wrapper::kCardInstalling, "退出安装",
                                             "确定要退出安装MorluneZonmart程序吗？", Group(), "退出", "取消");
      },
      [&](support::ModalUser& u) { u.Click(c.button); });
  EXPECT_EQ(result, c.result);
  const auto click = events_.Find("bx_clck");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->params.at("card_id"), "quit_install_card");
  EXPECT_EQ(click->params.at("element_id"), c.button);
  EXPECT_EQ(click->params.at("source_card_id"), "installing_card");
  EXPECT_EQ(click->params.at("error_code"), "2");
  // Only a confirm carries duration_time; cancel and close omit it.
  EXPECT_EQ(click->params.count("duration_time"), c.result == wrapper::kBoxConfirm ? 1u : 0u);
  // Opened(0) reads the runs without waiting for any, and none must exist: the plain buttons open
  // nothing.
  EXPECT_THAT(Opened(0), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MessageBoxResultTest,
                         ::testing::Values(ResultCase{"confirm_btn", wrapper::kBoxConfirm},
                                           ResultCase{"cancel_btn", wrapper::kBoxCancel},
                                           ResultCase{"close_btn", wrapper::kBoxClose}),
                         [](const auto& info) { return std::string(info.param.button); });

// With both texts empty, clicks on the hidden buttons are refused with "the control is hidden", so
// close_btn is the only way out and gives kBoxClose.
TEST_F(BoxTest, WithoutButtonsOnlyTheCloseButtonEndsTheBox) {
  support::ModalUser user("vantrel_install_messagebox");
  const int result = user.Play(
      [&] {
        return wrapper::TinyMessageBox::Show(nullptr, config_, wrapper::kCardQuit, wrapper::kCardNone, "t", "c",
                                             Group(), "", "");
      },
      [&](support::ModalUser& u) {
        for (const char* hidden : {"confirm_btn", "cancel_btn"}) {
          if (u.TryClick(hidden) != "the control is hidden") u.Fail(std::string(hidden) + " was not refused as hidden");
        }
        u.Click("close_btn");
      });
  EXPECT_EQ(result, wrapper::kBoxClose);
}

// Clicking feedback_label opens the group link and copies the diagnosis path, while the box stays
// open with confirm still enabled. Cancel then ends it.
TEST_F(BoxTest, TheFeedbackLinkJoinsWithDiagnosisAndTheBoxStays) {
  support::ModalUser user("vantrel_install_messagebox");
  const int result = user.Play(
      [&] {
        return wrapper::TinyMessageBox::Show(nullptr, config_, wrapper::kCardSsdTip, wrapper::kCardCustom, "t", "c",
                                             Group(), "确认", "取消");
      },
      [&](support::ModalUser& u) {
        u.Click("feedback_label");
        if (!fakes_.WaitForRuns(1)) u.Fail("the browser was not started");
        if (u.Control("confirm_btn").value("enabled", false) != true) u.Fail("the box did not stay usable");
        u.Click("cancel_btn");
      });
  EXPECT_EQ(result, wrapper::kBoxCancel);
  EXPECT_THAT(Opened(1), ElementsAre(kGroupLink));
  const auto clipboard = platform::GetClipboardText();
  ASSERT_TRUE(clipboard);
  EXPECT_THAT(*clipboard, ::testing::StartsWith("Diagnosis Path: vantrel/diagnosis/"));
  // The ending is built from SetUp's error_code 2 and sub code 1 at 404, with the other sub codes
  // 0.
  EXPECT_THAT(*clipboard, ::testing::EndsWith("code-2-d0-0-d1-404-d2-0-d3-0"));
  EXPECT_THAT(EventLines(), ::testing::Contains("bx_clck:feedback_label"));
}

class UnsafeLinkTest : public BoxTest, public ::testing::WithParamInterface<const char*> {};

// The fetched link is handed to the shell's "open": anything but a web address would start
// a program or open a local file, so the built-in group's link is opened instead.
TEST_P(UnsafeLinkTest, OnlyAWebAddressIsOpened) {
  // The parameter becomes the group's link. Every value in the list is refused, so the fallback
  // link is opened and the box still returns kBoxConfirm.
  const wrapper::FeedbackGroup group{"123456789", GetParam()};
  support::ModalUser user("vantrel_install_feedback_box");
  const int result = user.Play([&] { return wrapper::FeedbackTipBox::Show(nullptr, config_, wrapper::kCardStart, group); },
                               [&](support::ModalUser& u) {
                                 u.Click("diagnosis_option");
                                 u.Click("jointiko_btn");
                               });
  EXPECT_EQ(result, wrapper::kBoxConfirm);
  EXPECT_THAT(Opened(1), ElementsAre(kDefaultGroupLink));
}

// The rows are a Windows program path, a file URL, a custom scheme, an empty string, a link with a
// newline, and a link with an option-like word after a space.
INSTANTIATE_TEST_SUITE_P(Links, UnsafeLinkTest,
                         ::testing::Values("C:\\Windows\\System32\\calc.exe", "file:///etc/passwd",
                                           "vantrel://client/windowActive", "", "https://a.test/x\nsecond line",
                                           "https://a.test/x --y"));

// --- The feedback tip box --------------------------------------------------------------

struct FeedbackCase {
  const char* name;
  // When set, the option is unselected before the button is clicked.
  bool clear_diagnosis;
  const char* button;
  int result;
  // Must be a prefix of the single opened link; the forum link carries more after it.
  const char* opened_prefix;  // nullptr: nothing opened
  const char* setup;          // nullptr: no "setup"
};

void PrintTo(const FeedbackCase& c, std::ostream* os) { *os << c.name; }

class FeedbackTipBoxTest : public BoxTest, public ::testing::WithParamInterface<FeedbackCase> {};

TEST_P(FeedbackTipBoxTest, ClickGoesWhereTheUserChose) {
  const auto& c = GetParam();
  support::ModalUser user("vantrel_install_feedback_box");
  const int result = user.Play(
      [&] { return wrapper::FeedbackTipBox::Show(nullptr, config_, wrapper::kCardInstalling, Group()); },
      [&](support::ModalUser& u) {
        if (c.clear_diagnosis) {
          u.Click("diagnosis_option");
          // The fallback of true makes a missing "selected" value count as still selected, so the
          // check fails rather than passing by default.
          if (u.Control("diagnosis_option").value("selected", true) != false) u.Fail("option still selected");
        }
        u.Click(c.button);
      });
  EXPECT_EQ(result, c.result);

  // Waits for one browser run only when a link is expected; otherwise it reads without waiting.
  const auto opened = Opened(c.opened_prefix ? 1 : 0);
  if (c.opened_prefix) {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_THAT(opened[0], ::testing::StartsWith(c.opened_prefix));
  } else {
    EXPECT_THAT(opened, IsEmpty());
  }
  // The clipboard gets the diagnosis text only when a package was asked for.
  const auto clipboard = platform::GetClipboardText();
  // "Close" opens nothing, and both rows without diagnosis clear the option, so only
  // JoinWithDiagnosis and ForumWithDiagnosis fill the clipboard.
  const bool diagnosis = c.opened_prefix && !c.clear_diagnosis;
  EXPECT_EQ(clipboard.has_value(), diagnosis);
  if (diagnosis && c.result == wrapper::kBoxCancel) {
    // The forum page names the package where it would otherwise name the run result.
    EXPECT_THAT(opened[0], ::testing::HasSubstr("customInfo=vantrel-install|vantrel/diagnosis/"));
  }

  const auto click = events_.Find("bx_clck");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->params.at("card_id"), "install_feedback_tip_card");
  EXPECT_EQ(click->params.at("element_id"), c.button);
  EXPECT_EQ(click->params.at("source_card_id"), "installing_card");
  // "setup" follows the option's state, "enable" or "disable", on either link button; a close
  // carries no "setup".
  if (c.setup) {
    EXPECT_EQ(click->params.at("setup"), c.setup);
  } else {
    EXPECT_EQ(click->params.count("setup"), 0u);
  }
  // The same impression, click and impression-end order as the message box, here with the feedback
  // box's three buttons.
  EXPECT_THAT(EventLines(), ElementsAreArray(std::vector<std::string>{
                                "bx_imp:close_btn", "bx_imp:jointiko_btn", "bx_imp:forum_btn",
                                std::string("bx_clck:") + c.button, "bx_imp_end:close_btn", "bx_imp_end:jointiko_btn",
                                "bx_imp_end:forum_btn"}));
}

// The results are given as raw numbers: 1 for joining, 2 for the forum, 8 for closing.
INSTANTIATE_TEST_SUITE_P(
    Choices, FeedbackTipBoxTest,
    ::testing::Values(FeedbackCase{"JoinWithDiagnosis", false, "jointiko_btn", 1, kGroupLink, "enable"},
                      FeedbackCase{"JoinWithoutDiagnosis", true, "jointiko_btn", 1, kGroupLink, "disable"},
                      FeedbackCase{"ForumWithDiagnosis", false, "forum_btn", 2, "https://support.test/product/", "enable"},
                      FeedbackCase{"ForumWithoutDiagnosis", true, "forum_btn", 2,
                                   "https://support.test/product/", "disable"},
                      FeedbackCase{"Close", false, "close_btn", 8, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
