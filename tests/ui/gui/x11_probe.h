#pragma once
// The X server side of the GUI tests, kept apart because Xlib's macros clash with the
// rest: find a window by title, read its pixels, move the pointer and press a button.

#include <cstdint>
#include <string>
#include <vector>

namespace support {

class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool ok() const { return display_ != nullptr; }
  // A top-level window with this title, or 0.
  unsigned long FindWindow(const std::string& title);
  // 0xRRGGBB per pixel, row by row; empty when the window cannot be read.
  std::vector<std::uint32_t> Capture(unsigned long window, int width, int height);
  void MovePointer(unsigned long window, int x, int y);
  // A left button press or release sent to the window.
  void Button(unsigned long window, int x, int y, bool press);

 private:
  void* display_ = nullptr;
};

}  // namespace support
