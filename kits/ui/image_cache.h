#pragma once
// Decoded images by name: a skin entry, else a file on disk (a host path, or a Windows
// path of the prefix, such as a downloaded carousel image). Each is decoded once into
// 32-bit ARGB; one that is missing or does not decode is said once in the log and then
// drawn as nothing. UI thread only.

#include <map>
#include <memory>
#include <string>
#include <string_view>

struct SDL_Surface;

namespace ui {

class SkinArchive;

class ImageCache {
 public:
  ImageCache() = default;
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Owned by the cache; nullptr when the image cannot be had.
  SDL_Surface* Get(std::string_view name);
  void Clear();

 private:
  SDL_Surface* Load(const std::string& name);

  std::shared_ptr<const SkinArchive> skin_;
  std::map<std::string, SDL_Surface*> images_;
};

}  // namespace ui
