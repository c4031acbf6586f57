#pragma once
// An image as layouts and code name it: a plain file name ("img/bkg_main.png") or a
// description with modifiers: "file='img/opt.png' dest='0,3,16,19' corner='4,4,4,4'".
//   source  the part of the image to draw (default: all of it)
//   dest    where to draw it inside the control (default: the whole control)
//   corner  edges kept unscaled when the image stretches (nine-slice)
//   fade    opacity 0..255
// A file is looked up in the skin first, then on disk (a host path, or a Windows path
// of the prefix).

#include <optional>
#include <string>
#include <string_view>

#include "kits/ui/geometry.h"

namespace ui {

struct ImageRef {
  std::string file;
  std::optional<Rect> source;
  std::optional<Rect> dest;
  Rect corner;
  int fade = 255;

  bool Empty() const { return file.empty(); }
};

// nullopt when a description is malformed (unknown modifier, bad numbers, no file).
// An empty text is an empty image.
std::optional<ImageRef> ParseImageRef(std::string_view text);

}  // namespace ui
