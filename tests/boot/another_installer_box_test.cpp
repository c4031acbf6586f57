// The box a second installer shows before it ends, on the headless renderer: its content,
// its events, and the running installer's window brought forward afterwards.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/startup_services.h"
#include "global_config/global_config.h"
#include "kits/ui/skin.h"
#include "tests/support/event_recorder.h"
#include "tests/support/modal_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"
#include "tests/support/ui_kit.h"

namespace {

// SetUp loads the embedded skin for each test. TearDown shuts the UI down and clears the skin, so
// the next test starts without either. The headless renderer variable is set for the fixture's
// lifetime.
class AnotherInstallerBox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(support::LoadEmbeddedSkin()); }
  void TearDown() override {
    ui::Shutdown();
    ui::ClearSkin();
  }

  support::ScopedEnv renderer_{"VANTREL_UI", "headless"};
  support::TempPrefix prefix_{"vantrel-second"};
  config::GlobalConfig config_;
  support::EventRecorder events_;
};

TEST_F(AnotherInstallerBox, TellsTheUserThenBringsTheRunningInstallerForward) {
  // The first installer's window, hidden behind others.
  support::TestWindow running("vantrel_install", "vantre_install_ui.xml");
  // The running window is created hidden, and the assertion below checks that before the box
  // appears.
  ASSERT_TRUE(running.Create(nullptr, "MorluneZonmart", false));
  ASSERT_FALSE(running.IsVisible());

  support::ModalUser user("vantrel_install_messagebox");
  // The first callback runs the code under test, which shows the box; the second plays the user on
  // that box.
  user.Play(
      [&] {
        boot::StartupServices().ShowAnotherInstallerRunning(config_);
        return 0;
      },
      [&](support::ModalUser& u) {
        const auto expect = [&](const std::string& control, bool visible, const std::string& text) {
          const auto c = u.Control(control);
          // A missing visible field defaults to the opposite of the expected value, so an absent
          // field fails. Text is checked only on visible controls.
          if (c.value("visible", !visible) != visible || (visible && c.value("text", "") != text)) {
            u.Fail(control + ": " + c.dump());
          }
        };
        expect("title_label", true, "下载提示");
        expect("content_label", true, "检测到有另一安装进程运行中。");
        expect("confirm_btn", true, "确认");
        expect("cancel_btn", false, "");
        expect("feedback_label", true, "加频道反馈");
        u.Click("confirm_btn");
      });

  // After the box is confirmed, the hidden window must have been shown.
  EXPECT_TRUE(running.IsVisible());
  std::vector<std::string> lines;
  for (const auto& e : events_.Events()) {
    EXPECT_EQ(e.params.at("card_id"), "quit_install_card") << e.code;
    EXPECT_EQ(e.params.at("source_card_id"), "none_card") << e.code;
    lines.push_back(e.code + ":" + e.params.at("element_id"));
  }
  // Impression events come for all three buttons, including the hidden cancel_btn, then the click,
  // then an end event per button.
  EXPECT_THAT(lines, ::testing::ElementsAre("bx_imp:close_btn", "bx_imp:confirm_btn", "bx_imp:cancel_btn",
                                            "bx_clck:confirm_btn", "bx_imp_end:close_btn", "bx_imp_end:confirm_btn",
                                            "bx_imp_end:cancel_btn"));
}

}  // namespace
