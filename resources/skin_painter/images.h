#pragma once
// Every image of the skin, by its name in the zip.

#include <functional>
#include <string>
#include <vector>

#include "raster.h"

namespace skin {

struct SkinImage {
  std::string name;  // "img/bkg_main.png"
  std::function<Image()> draw;
};

const std::vector<SkinImage>& SkinImages();

// Parts shared by several images.
void DrawBrandMark(Image& image, float x, float y, float size, bool shadow);
void DrawAppMark(Image& image, float x, float y, float size, bool shadow);
void DrawWindowBackground(Image& image, int top_glow_height);
Image Button(int w, int h, float radius, Paint fill, Rgba border = {}, float border_width = 0);

// The four carousel pages.
Image CarouselPage(int page);

}  // namespace skin
