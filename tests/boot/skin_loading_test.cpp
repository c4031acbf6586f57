// The start-up hands the skin to the UI kit and says in the installer log what it got.

#include <gtest/gtest.h>

#include "boot/startup_services.h"
#include "kits/ui/skin.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace {

// One StartupServices gets three skins in turn: none at all, a two-file zip holding the layout
// file, and 300 bytes that are no zip. Each outcome leaves its own LoadSkin line, and none of them
// ends the test.
TEST(SkinLoading, EachOutcomeIsOneLogLineAndTheStartGoesOn) {
  support::TempFolder folder("vantrel-skin");
  support::LogCapture log(folder.path());
  ASSERT_TRUE(log.started());
  boot::StartupServices services;

  services.LoadSkin({});
  const auto good = support::BuildZip({{"vantre_install_ui.xml", "<Window/>"}, {"img/a.png", "x"}});
  services.LoadSkin(good);
  EXPECT_TRUE(ui::CurrentSkin()->Find("vantre_install_ui.xml"));
  const std::vector<std::uint8_t> junk(300, 0x42);
  services.LoadSkin(junk);
  // After the damaged zip the current skin holds no files, so a bad skin replaces the good one
  // loaded before it.
  EXPECT_EQ(ui::CurrentSkin()->Count(), 0u);

  const std::string text = log.Text();
  EXPECT_NE(text.find("][LoadSkin]: no skin resource; the windows open without their layouts\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("][LoadSkin]: skin loaded: 2 files from "), std::string::npos) << text;
  EXPECT_NE(text.find("][LoadSkin]: skin zip of 300 bytes is damaged ("), std::string::npos) << text;
  // Clears the process-wide skin so that other tests do not see it.
  ui::ClearSkin();
}

}  // namespace
