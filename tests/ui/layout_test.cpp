// Layout files: values, attributes, elements, arrangement, and what bad input leaves.

#include <gtest/gtest.h>

#include "kits/ui/attribute_values.h"
#include "kits/ui/color.h"
#include "kits/ui/controls.h"
#include "kits/ui/image_ref.h"
#include "kits/ui/layout.h"
#include "tests/support/ui_kit.h"

namespace {

using ui::Rect;

// Each parser gives an empty result for input it refuses. The bad-input loops only check that
// nothing comes back, while the arrows and dereferences elsewhere assume success.
TEST(LayoutValues, ParsesColoursEdgesAndImages) {
  // A "#" prefix, a "0x" prefix and no prefix all read eight hex digits as ARGB, alpha first.
  EXPECT_EQ(ui::ParseColor("#ff4d4d4d")->argb, 0xFF4D4D4Du);
  EXPECT_EQ(ui::ParseColor("0xFFFF0055")->argb, 0xFFFF0055u);
  EXPECT_EQ(ui::ParseColor("ff262626")->argb, 0xFF262626u);
  EXPECT_EQ(ui::ParseColor("#0080ff")->argb, 0xFF0080FFu);  // six digits: opaque
  // Refused inputs are nothing, a lone prefix, five digits, non-hex digits and ten digits, so only
  // six or eight digits get through.
  for (const char* bad : {"", "#", "#12345", "0xGG000000", "#ff4d4d4d4d"}) EXPECT_FALSE(ui::ParseColor(bad)) << bad;

  // Missing trailing edges count as zero: three values fill left, top and right, and bottom is 0.
  EXPECT_EQ(*ui::ParseEdges("16,16,16"), (Rect{16, 16, 16, 0}));
  // Spaces around the numbers are allowed.
  EXPECT_EQ(*ui::ParseEdges(" 558, 2 ,630,30"), (Rect{558, 2, 630, 30}));
  // More than four values is refused, and so is an empty field between two commas.
  EXPECT_FALSE(ui::ParseEdges("1,2,3,4,5"));
  EXPECT_FALSE(ui::ParseEdges("1,,2"));
  // A size needs two values, and a negative one is refused.
  EXPECT_FALSE(ui::ParseSize("664"));
  EXPECT_FALSE(ui::ParseSize("-1,4"));

  // A bare path is taken whole as the file, with no destination rectangle.
  auto plain = ui::ParseImageRef("img/bkg_main.png");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->file, "img/bkg_main.png");
  EXPECT_FALSE(plain->dest);
  // The described form is space-separated key='value' pairs; dest is optional, and corner and fade
  // are read as plain values.
  auto described = ui::ParseImageRef("file='img/opt.png' dest='0,2,16,18' corner='3,0,3,0' fade='128'");
  ASSERT_TRUE(described);
  EXPECT_EQ(described->file, "img/opt.png");
  EXPECT_EQ(*described->dest, (Rect{0, 2, 16, 18}));
  EXPECT_EQ(described->corner, (Rect{3, 0, 3, 0}));
  EXPECT_EQ(described->fade, 128);
  // Refused inputs are an unknown key, an unclosed quote, a missing file key, and a fade of 300
  // (where 128 passes).
  for (const char* bad : {"file='a.png' shine='1'", "file='a.png", "dest='0,0,1,1'", "file='a.png' fade='300'"}) {
    EXPECT_FALSE(ui::ParseImageRef(bad)) << bad;
  }
}

// Window attributes land in layout->window with fonts in document order, and the element inside
// the window becomes layout->root with its children in order.
TEST(LayoutFile, ReadsWindowFontsAndControls) {
  auto layout = ui::ParseLayout("t.xml", R"(<?xml version="1.0" encoding="utf-8"?>
    <Window size="464,220" caption="0,0,0,32" roundcorner="4,4" maxinfo="664,588" showshadow="true"
            shadowsize="2" shadowcolor="#ff333333" defaultbutton="ok" cancelbutton="close_btn">
      <Font id="0" name="微软雅黑" size="24"/>
      <Font id="1" name="微软雅黑" size="16" bold="true" default="true"/>
      <VerticalLayout name="main_card" bkimage="img/bkg.png" inset="1,2,3,4">
        <Label name="title_label" text="退出安装" textcolor="#ff262626" font="0" height="32"/>
        <Option name="opt" group="g" selected="true" selectedimage="img/s.png"/>
        <Progress name="bar" min="0" max="100" value="150"/>
        <Button name="ok" enabled="false" visible="false" padding="20,0,0,0"/>
        <Edit name="path" readonly="true"/>
      </VerticalLayout>
    </Window>)");
  ASSERT_TRUE(layout);
  const ui::WindowAttributes& w = layout->window;
  EXPECT_EQ(w.size, (ui::Size{464, 220}));
  // caption is an edge rectangle, so "0,0,0,32" puts the 32 in bottom.
  EXPECT_EQ(w.caption.bottom, 32);
  EXPECT_EQ(w.max_size, (ui::Size{664, 588}));
  EXPECT_TRUE(w.show_shadow);
  EXPECT_EQ(w.shadow_color.argb, 0xFF333333u);
  EXPECT_EQ(w.default_button, "ok");
  // Fonts are indexed by position, so fonts[1] is the id="1" font only because it comes second.
  ASSERT_EQ(w.fonts.size(), 2u);
  EXPECT_EQ(w.fonts[1].size, 16);
  EXPECT_TRUE(w.fonts[1].bold);
  EXPECT_TRUE(w.fonts[1].is_default);

  ui::Container& root = *layout->root;
  EXPECT_EQ(root.GetName(), "main_card");
  EXPECT_EQ(root.GetInset(), (Rect{1, 2, 3, 4}));
  ASSERT_EQ(root.Count(), 5u);
  EXPECT_EQ(root.ChildAt(0)->GetText(), "退出安装");
  EXPECT_EQ(root.ChildAt(0)->GetTextColor().argb, 0xFF262626u);
  auto* option = dynamic_cast<ui::Option*>(root.ChildAt(1));
  ASSERT_TRUE(option);
  EXPECT_TRUE(option->IsSelected());
  EXPECT_EQ(option->GetGroup(), "g");
  auto* bar = dynamic_cast<ui::Progress*>(root.ChildAt(2));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->GetValue(), 100);  // kept inside the range
  EXPECT_FALSE(root.ChildAt(3)->IsEnabled());
  EXPECT_FALSE(root.ChildAt(3)->IsVisible());
  EXPECT_EQ(root.ChildAt(3)->GetPadding(), (Rect{20, 0, 0, 0}));
  EXPECT_TRUE(dynamic_cast<ui::Edit*>(root.ChildAt(4))->IsReadOnly());
}

// Each problem costs exactly one log line and drops as little as it can. A bad attribute keeps its
// control, and an unknown element goes with everything inside it. A child that its parent cannot
// hold is dropped while the parent stays, and a second root is ignored.
TEST(LayoutFile, LeavesOutWhatItDoesNotKnowWithOneLineEach) {
  support::UiLogCapture log;
  auto layout = ui::ParseLayout("odd.xml", R"(<Window size="300,200" sparkle="yes">
      <VerticalLayout name="root">
        <Label name="a" text="kept" glow="3" textcolor="blue"/>
        <Carousel name="c"><Button name="inside"/></Carousel>
        <Label name="b"><Button name="nested"/></Label>
        <Button name="after"/>
      </VerticalLayout>
      <HorizontalLayout name="second_root"/>
    </Window>)");
  ASSERT_TRUE(layout);
  ui::Container& root = *layout->root;
  ASSERT_EQ(root.Count(), 3u);  // a, b, after
  EXPECT_EQ(root.ChildAt(0)->GetText(), "kept");
  EXPECT_EQ(root.ChildAt(0)->GetTextColor().argb, 0xFF000000u);  // the bad value left the default
  EXPECT_EQ(root.ChildAt(2)->GetName(), "after");
  EXPECT_EQ(log.Count("unknown attribute sparkle"), 1u);
  EXPECT_EQ(log.Count("unknown attribute glow"), 1u);
  EXPECT_EQ(log.Count("bad value \"blue\" of textcolor"), 1u);
  // Only the unknown element is logged; the Button inside it goes without a line of its own, as
  // the total of six confirms.
  EXPECT_EQ(log.Count("unknown element <Carousel>"), 1u);
  EXPECT_EQ(log.Count("<Label> cannot hold <Button>"), 1u);
  EXPECT_EQ(log.Count("second root <HorizontalLayout>"), 1u);
  EXPECT_EQ(log.lines().size(), 6u);
}

// A layout comes back only for text that parses and has a Window root, and each failure logs one
// line naming the file.
TEST(LayoutFile, BrokenXmlGivesNoLayoutAndALogLine) {
  support::UiLogCapture log;
  EXPECT_FALSE(ui::ParseLayout("cut.xml", "<Window size=\"1,1\"><VerticalLayout>"));
  EXPECT_FALSE(ui::ParseLayout("none.xml", "<Dialog/>"));
  EXPECT_FALSE(ui::ParseLayout("empty.xml", ""));
  EXPECT_EQ(log.Count("cut.xml does not parse"), 1u);
  EXPECT_EQ(log.Count("none.xml has no <Window>"), 1u);
  // For the empty text only the file name is checked, not the wording of its line.
  EXPECT_EQ(log.Count("empty.xml"), 1u);
}

// Arrangement: fixed sizes, stretching, padding, hidden children and floats.
TEST(LayoutArrangement, PlacesChildrenLikeTheWindowsExpect) {
  // The root set to 600 by 400 with a 10 inset leaves 10,10 to 590,390, which is 580 wide and 380
  // high, for the numbers checked below.
  auto layout = ui::ParseLayout("a.xml", R"(<Window size="600,400">
      <VerticalLayout inset="10,10,10,10" childpadding="4">
        <HorizontalLayout name="row" height="40" childvalign="center">
          <Button name="fixed" width="100" height="20" padding="5,0,5,0"/>
          <Control name="stretch"/>
          <Button name="hidden" width="50" visible="false"/>
          <Button name="last" width="60" padding="0,0,8,0"/>
          <Button name="floating" float="true" pos="558,2,630,30"/>
        </HorizontalLayout>
        <Label name="fill"/>
        <Label name="fixed_h" height="30" padding="0,6,0,0"/>
      </VerticalLayout>
    </Window>)");
  ASSERT_TRUE(layout);
  // Arrangement happens in SetPos, so positions are read only after it and it is called again
  // after any visibility change.
  layout->root->SetPos({0, 0, 600, 400});
  // Walks the whole tree, so with duplicate names the last one visited wins. A missing name yields
  // nullptr, which the checks below would dereference.
  auto find = [&](std::string_view name) {
    ui::Control* found = nullptr;
    layout->root->Visit([&](ui::Control& c) {
      if (c.GetName() == name) found = &c;
    });
    return found;
  };
  EXPECT_EQ(find("row")->GetPos(), (Rect{10, 10, 590, 50}));
  // The left padding of 5 after x 10 gives 15 to 115. The 20-high button is centred in the 40-high
  // row, so it starts 10 down, at 20.
  EXPECT_EQ(find("fixed")->GetPos(), (Rect{15, 20, 115, 40}));  // centred across the row
  // 580 wide: 110 + 68 fixed, the stretching control takes the rest.
  EXPECT_EQ(find("stretch")->GetPos(), (Rect{120, 10, 522, 50}));
  // 522 plus the width of 60 gives 582, and the right padding of 8 reaches the row edge at 590.
  // The hidden button takes no space.
  EXPECT_EQ(find("last")->GetPos(), (Rect{522, 10, 582, 50}));
  // A float is placed at pos offset by the row origin 10,10 and ignores its siblings, so it
  // reaches past the row's right edge at 590.
  EXPECT_EQ(find("floating")->GetPos(), (Rect{568, 12, 640, 40}));
  // 380 high: 40 + 4 + fill + 4 + 6 + 30.
  EXPECT_EQ(find("fill")->GetPos(), (Rect{10, 54, 590, 350}));
  // After the second gap of 4 and the top padding of 6, the 30-high label spans 360 to 390.
  EXPECT_EQ(find("fixed_h")->GetPos(), (Rect{10, 360, 590, 390}));

  find("fixed_h")->SetVisible(false);  // the space goes to the stretching label
  layout->root->SetPos({0, 0, 600, 400});
  // Here 390 - 54 = 336 = 380 - 40 - 4, so the hidden label's height, its padding and the gap
  // before it all go to fill.
  EXPECT_EQ(find("fill")->GetPos(), (Rect{10, 54, 590, 390}));
}

}  // namespace
