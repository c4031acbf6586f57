/*
 * Finds the first existing font file among the candidates and hands out SDL_ttf faces of it,
 * opened lazily and kept until Clear. Ready does the file lookup and TTF_Init once after each
 * Clear. Get calls Ready first, then caches each opened face under its (size, bold, italic,
 * underline) key. Clear closes every face, shuts SDL_ttf down when it was started and forgets the
 * lookup, so after SetCandidates the next Get searches again.
 */
#include "kits/ui/fonts.h"

#include <SDL_ttf.h>

#include <system_error>

#include "kits/ui/kit_log.h"

namespace ui {

const std::vector<std::filesystem::path>& DefaultFontFiles() {
  // A function-local static: built on the first call, and the same vector is returned to every
  // later caller.
  static const std::vector<std::filesystem::path> files = {
      "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
      "/usr/share/fonts/wqy-microhei/wqy-microhei.ttc",
      "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  return files;
}

std::optional<std::filesystem::path> FindFontFile(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& file : candidates) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be checked counts as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

FontCache::~FontCache() { Clear(); }

void FontCache::Clear() {
  for (auto& [key, font] : fonts_) {
    if (font) TTF_CloseFont(font);
  }
  fonts_.clear();
  // TTF_Quit is called only to pair a TTF_Init that succeeded here.
  if (ttf_ready_) {
    TTF_Quit();
    ttf_ready_ = false;
  }
  looked_up_ = false;
  file_.reset();
}

void FontCache::SetCandidates(std::vector<std::filesystem::path> candidates) {
  Clear();
  candidates_ = std::move(candidates);
}

bool FontCache::Ready() {
  // looked_up_ stays true after a failed lookup, so the log line is written once and later calls
  // return false at once until Clear.
  if (!looked_up_) {
    looked_up_ = true;
    file_ = FindFontFile(candidates_ ? *candidates_ : DefaultFontFiles());
    if (!file_) {
      UI_LOG("no font for the window texts (fonts-wqy-microhei is missing); texts are not drawn");
      return false;
    }
    if (TTF_Init() != 0) {
      UI_LOG("font engine does not start: {}; texts are not drawn", TTF_GetError());
      file_.reset();
      return false;
    }
    ttf_ready_ = true;
  }
  return file_.has_value();
}

TTF_Font* FontCache::Get(int pixel_size, bool bold, bool italic, bool underline) {
  if (pixel_size <= 0 || !Ready()) return nullptr;
  const auto key = std::make_tuple(pixel_size, bold, italic, underline);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  // Sizes are pixels: at SDL_ttf's 72 dpi a point is a pixel.
  TTF_Font* font = TTF_OpenFontIndex(file_->c_str(), pixel_size, 0);
  if (!font) {
    UI_LOG("font {} does not open: {}; texts are not drawn", file_->string(), TTF_GetError());
    // Clearing file_ makes Ready return false, so every later Get returns nullptr until Clear,
    // even for faces already in fonts_; those stay open until then.
    file_.reset();
    return nullptr;
  }
  int style = TTF_STYLE_NORMAL;
  if (bold) style |= TTF_STYLE_BOLD;
  if (italic) style |= TTF_STYLE_ITALIC;
  if (underline) style |= TTF_STYLE_UNDERLINE;
  TTF_SetFontStyle(font, style);
  // Unhinted outlines: CJK glyphs look as good at these sizes, and the auto-hinter's
  // analysis of every new glyph was the largest part of painting the first frame.
  TTF_SetFontHinting(font, TTF_HINTING_NONE);
  // The style is set on the face itself, so each style combination of a size is its own TTF_Font
  // in the map.
  fonts_[key] = font;
  return font;
}

}  // namespace ui
