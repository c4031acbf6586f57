// Draws the skin images into a folder: vantrel-skin-painter <out folder> [font file].

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "images.h"
#include "raster.h"

int main(int argc, char** argv) {
  // Without an output folder it prints usage and exits with 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantrel-skin-painter <out folder> [font file]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // The font is set only when the second argument is an existing regular file; otherwise every
  // text is left out.
  if (argc > 2 && std::filesystem::is_regular_file(argv[2])) skin::SetFontFile(argv[2]);
  int failures = 0;
  for (const auto& image : skin::SkinImages()) {
    const auto file = out / image.name;
    std::error_code ec;
    // The error_code form does not throw. A folder that cannot be made shows up as a failed
    // SavePng.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!image.draw().SavePng(file)) {
      std::fprintf(stderr, "skin painter: cannot write %s\n", file.c_str());
      ++failures;
    }
  }
  skin::CloseFonts();
  // Exits with 1 if any image could not be written.
  return failures == 0 ? 0 : 1;
}
