// The skin zip: reading it from memory, damaged input, and the skin the installer
// carries (every layout of the windows, every image they name).

#include <gtest/gtest.h>

#include <set>

#include "kits/ui/controls.h"
#include "kits/ui/layout.h"
#include "kits/ui/skin.h"
#include "platform/resources.h"
#include "tests/support/ui_kit.h"
#include "tests/support/zip_builder.h"

namespace {

// The archive is read straight from the zip bytes. Lookups ignore letter case and accept a
// backslash as separator, so "img\\logo.PNG" finds the entry stored as "img/Logo.png". An absent
// name gives a null result.
TEST(SkinZip, ReadsEntriesFromMemoryWithWindowsStyleNames) {
  const auto zip = support::BuildZip({{"vantre_install_ui.xml", "<Window/>"}, {"img/Logo.png", "png bytes"}});
  std::string error;
  ui::SkinArchive skin = ui::SkinArchive::Read(zip, &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(skin.Count(), 2u);
  ASSERT_TRUE(skin.Find("img\\logo.PNG"));
  // Both lookups return the same stored bytes, which come back exactly as they were put into the
  // zip.
  EXPECT_EQ(std::string(skin.Find("img/logo.png")->begin(), skin.Find("img/logo.png")->end()), "png bytes");
  EXPECT_FALSE(skin.Find("img/missing.png"));
}

TEST(SkinZip, EmptyCorruptOrForeignInputIsReportedAndLosesNothingElse) {
  // Two entries of 5000 bytes each, so that damage to the archive can leave one entry readable and
  // the other not.
  const auto good = support::BuildZip({{"a.xml", std::string(5000, 'a')}, {"b.xml", std::string(5000, 'b')}});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Keeps only the first half of the archive's bytes.
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> flipped = good;
  // Flips bits in bytes 40 to 199, 160 bytes in all. The size bound keeps a short archive in
  // range.
  for (std::size_t i = 40; i < 200 && i < flipped.size(); ++i) flipped[i] ^= 0x5A;
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"cut in half", cut},
      {"damaged data", flipped},
  };
  // Every case must set the error text. Read still returns an archive, which may hold the entries
  // that did read in full.
  for (const auto& c : cases) {
    std::string error;
    ui::SkinArchive skin = ui::SkinArchive::Read(c.bytes, &error);
    EXPECT_FALSE(error.empty()) << c.what;
    // Whatever is there is whole: a damaged entry is never kept half-read.
    if (const ui::Bytes* a = skin.Find("a.xml")) {
      EXPECT_EQ(a->size(), 5000u) << c.what;
    }
  }
}

// SetResourceZip installs a process-wide skin, and CurrentSkin returns it. A failed call does not
// keep the old skin: "one.xml" is gone afterwards. ClearSkin leaves no skin behind for later
// tests.
TEST(SkinZip, SetResourceZipReplacesTheSkinOfTheProcess) {
  EXPECT_TRUE(ui::SetResourceZip(support::BuildZip({{"one.xml", "1"}})));
  EXPECT_TRUE(ui::CurrentSkin()->Find("one.xml"));
  std::string error;
  EXPECT_FALSE(ui::SetResourceZip(std::vector<std::uint8_t>{}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ui::CurrentSkin()->Find("one.xml"));
  ui::ClearSkin();
}

// Every image a layout names, in any attribute.
std::set<std::string> ImagesOf(const ui::Layout& layout) {
  // A set, so an image named by several controls or layouts is checked once.
  std::set<std::string> files;
  if (!layout.window.icon.empty()) files.insert(layout.window.icon);
  layout.root->Visit([&](ui::Control& c) {
    auto add = [&](const ui::ImageRef& ref) {
      if (!ref.Empty()) files.insert(ref.file);
    };
    add(c.GetBkImage());
    // Only buttons add their four state images, and only progress bars add a fore image. Every
    // control adds its background.
    if (auto* b = dynamic_cast<ui::Button*>(&c)) {
      add(b->GetNormalImage());
      add(b->GetHotImage());
      add(b->GetPushedImage());
      add(b->GetDisabledImage());
    }
    if (auto* p = dynamic_cast<ui::Progress*>(&c)) add(p->GetForeImage());
  });
  return files;
}

// Gathers the images named by the four layouts and those set from code, then requires each one to
// be in the skin. The log capture must stay empty while the layouts load.
TEST(EmbeddedSkin, HoldsTheFourLayoutsAndEveryImageTheWindowsName) {
  support::UiLogCapture log;
  ASSERT_TRUE(support::LoadEmbeddedSkin());
  auto skin = ui::CurrentSkin();
  std::set<std::string> images;
  for (const char* file : {"vantre_install_ui.xml", "vantre_install_sdk_ui.xml", "vantre_install_messagebox.xml",
                           "vantre_install_feedback_box.xml"}) {
    auto layout = ui::LoadLayout(file);
    ASSERT_TRUE(layout) << file;
    images.merge(ImagesOf(*layout));
  }
  // Images the windows set from code.
  for (const char* name :
       {"img/bkg_custom_install.png", "img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png",
        "img/carousel_0.png", "img/carousel_1.png", "img/carousel_2.png", "img/carousel_3.png",
        "img/main_btn_normal.png", "img/main_btn_hover.png", "img/main_btn_disable.png", "img/main_app_btn_normal.png",
        "img/main_app_btn_hover.png", "img/main_app_btn_disable.png", "img/sdk_confirm_btn_normal.png",
        "img/sdk_confirm_btn_hover.png", "img/sdk_confirm_btn_disable.png", "img/sdk_zon.png"}) {
    images.insert(name);
  }
  for (const auto& image : images) EXPECT_TRUE(skin->Find(image)) << image;
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();  // the layouts use nothing unknown
  ui::ClearSkin();
}

}  // namespace
