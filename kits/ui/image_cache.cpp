/*
 * Hands out decoded ARGB surfaces by name, cached per skin. Get drops every cached surface when
 * CurrentSkin returns a different archive object than the one the cache was filled from, then
 * serves the name from the map or calls Load on a miss. Load tries the skin entry first, then a
 * Windows path mapped to the host, then an absolute host path. Failures are cached as nullptr too,
 * so each bad name is logged once per skin.
 */
#include "kits/ui/image_cache.h"

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>

#include "kits/ui/kit_log.h"
#include "kits/ui/skin.h"
#include "platform/paths.h"

namespace ui {
namespace {

// A drive letter, a colon and either separator, as in "C:\x" or "c:/x"; a bare "C:" is too short
// to count.
bool IsWindowsPath(std::string_view name) {
  return name.size() >= 3 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

}  // namespace

ImageCache::~ImageCache() { Clear(); }

void ImageCache::Clear() {
  for (auto& [name, surface] : images_) {
    if (surface) SDL_FreeSurface(surface);
  }
  images_.clear();
  skin_.reset();
}

SDL_Surface* ImageCache::Get(std::string_view name) {
  if (name.empty()) return nullptr;
  auto skin = CurrentSkin();
  // The archives are compared by pointer, so any new archive object empties the cache.
  if (skin != skin_) {
    Clear();
    skin_ = std::move(skin);
  }
  const std::string key(name);
  if (auto it = images_.find(key); it != images_.end()) return it->second;
  SDL_Surface* surface = Load(key);
  // A nullptr result is stored too, so later calls for the name skip Load and its log line.
  images_[key] = surface;
  return surface;
}

SDL_Surface* ImageCache::Load(const std::string& name) {
  SDL_Surface* decoded = nullptr;
  std::string where;
  if (const Bytes* data = skin_->Find(name)) {
    where = "skin";
    // The 1 makes SDL close the memory stream after decoding; the bytes themselves belong to the
    // skin archive.
    decoded = IMG_Load_RW(SDL_RWFromConstMem(data->data(), static_cast<int>(data->size())), 1);
  } else {
    std::filesystem::path file;
    if (IsWindowsPath(name)) {
      if (auto host = platform::ToHostPath(name)) file = *host;
    } else if (std::filesystem::path(name).is_absolute()) {
      file = name;
    }
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) {
      UI_LOG("image {} is neither in the skin nor a file; not drawn", name);
      return nullptr;
    }
    where = file.string();
    decoded = IMG_Load(file.c_str());
  }
  if (!decoded) {
    UI_LOG("image {} ({}) does not decode: {}; not drawn", name, where, IMG_GetError());
    return nullptr;
  }
  // Each cached image ends in one pixel format for the painter, and the blend mode set below makes
  // its alpha count when it is blitted.
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(decoded);
  if (!argb) {
    UI_LOG("image {} cannot be converted: {}; not drawn", name, SDL_GetError());
    return nullptr;
  }
  SDL_SetSurfaceBlendMode(argb, SDL_BLENDMODE_BLEND);
  return argb;
}

}  // namespace ui
