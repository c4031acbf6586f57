#pragma once
// A window layout read from its XML file in the skin:
//
//   <Window size="664,480" caption="0,0,0,48" roundcorner="4,4" maxinfo="664,588"
//           showshadow="true" shadowsize="2" shadowcolor="#ff333333">
//     <Font id="0" name="微软雅黑" size="16" default="true"/>
//     <VerticalLayout name="main_card" bkimage="img/bkg_main.png"> ... </VerticalLayout>
//   </Window>
//
// Elements: VerticalLayout, HorizontalLayout, Control, Label, Text (a label), Button,
// Option, Progress, Edit. An unknown element (with what it holds) or attribute is left
// out with one log line, and so is an attribute whose value does not parse.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kits/ui/color.h"
#include "kits/ui/container.h"
#include "kits/ui/geometry.h"

namespace ui {

struct FontSpec {
  int id = 0;
  std::string name;
  int size = 14;  // pixels
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool is_default = false;
};

struct WindowAttributes {
  Size size{480, 320};
  Rect caption;          // the drag strip: left, top, right inset and height from the top
  Size round_corner;
  Size min_size;
  Size max_size;         // 0: no limit
  bool show_shadow = false;
  int shadow_size = 0;
  Color shadow_color{0xFF000000};
  int shadow_darkness = 0;
  std::string icon;            // skin image of the window icon
  std::string default_button;  // clicked by Enter
  std::string cancel_button;   // clicked by Escape
  std::vector<FontSpec> fonts;
};

struct Layout {
  WindowAttributes window;
  std::unique_ptr<Container> root;  // a vertical layout when the file holds a plain control
};

// nullopt (with a log line) when the XML does not parse or has no <Window> element.
std::optional<Layout> ParseLayout(std::string_view file_name, std::string_view xml);

// The layout `file_name` of the current skin; nullopt with a log line when it is missing
// or broken.
std::optional<Layout> LoadLayout(std::string_view file_name);

}  // namespace ui
