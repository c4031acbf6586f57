/*
 * Encodes a painted surface as PNG bytes in memory. A hand-built SDL_RWops points at a local
 * vector, and its write callback appends each chunk that IMG_SavePNG_RW produces.
 */
#include "kits/ui/png.h"

#include <SDL.h>
#include <SDL_image.h>

namespace ui {
namespace {

// Appends size times count bytes to the vector held in data1 and reports every item as written, so
// the encoder never sees a short write.
size_t WriteToVector(SDL_RWops* rw, const void* data, size_t size, size_t count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(rw->hidden.unknown.data1);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size * count);
  return count;
}

Sint64 SizeOfVector(SDL_RWops* rw) {
  return static_cast<Sint64>(static_cast<std::vector<std::uint8_t>*>(rw->hidden.unknown.data1)->size());
}

// The stream is write-only: seeking fails and reading yields nothing.
Sint64 NoSeek(SDL_RWops*, Sint64, int) { return -1; }
size_t NoRead(SDL_RWops*, void*, size_t, size_t) { return 0; }
int CloseRw(SDL_RWops* rw) {
  SDL_FreeRW(rw);
  return 0;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(SDL_Surface* surface, std::string* error) {
  std::vector<std::uint8_t> png;
  if (!surface) {
    if (error) *error = "nothing painted";
    return png;
  }
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) {
    if (error) *error = SDL_GetError();
    return png;
  }
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = &png;
  rw->size = SizeOfVector;
  rw->seek = NoSeek;
  rw->read = NoRead;
  rw->write = WriteToVector;
  rw->close = CloseRw;
  // Freesrc is 0, so the stream is closed on the next line instead; that runs CloseRw, which frees
  // the RWops while png keeps its bytes.
  const int rc = IMG_SavePNG_RW(surface, rw, 0);
  SDL_RWclose(rw);
  if (rc != 0) {
    if (error) *error = IMG_GetError();
    png.clear();
  }
  return png;
}

}  // namespace ui
