#pragma once
// The X server's stacking of top-level windows, kept apart from the tests because Xlib's
// macros clash with the rest: which windows are mapped, bottom to top, and a plain window
// of the test's own that stands in for another program in front of the installer.

#include <utility>
#include <vector>

namespace window_test {

class X11Stack {
 public:
  X11Stack();
  ~X11Stack();
  X11Stack(const X11Stack&) = delete;
  X11Stack& operator=(const X11Stack&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Maps a window of this size above the others; false when it cannot.
  bool OpenCover(int width, int height);
  // Width and height of each mapped top-level window, bottom to top.
  std::vector<std::pair<int, int>> MappedSizes();

 private:
  void* display_ = nullptr;
  unsigned long cover_ = 0;
};

}  // namespace window_test
