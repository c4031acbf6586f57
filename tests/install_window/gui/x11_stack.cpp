/*
 * Opens the default X display on construction and closes it on destruction, keeping the Display
 * behind a void pointer so the header needs no Xlib. OpenCover maps a plain window raised to the
 * top of the default screen, and MappedSizes lists the viewable top-level windows in stacking
 * order.
 */
#include "tests/install_window/gui/x11_stack.h"

#include <X11/Xlib.h>

namespace window_test {

// A null display from XOpenDisplay makes every method return early.
X11Stack::X11Stack() : display_(XOpenDisplay(nullptr)) {}

X11Stack::~X11Stack() {
  if (!display_) return;
  auto* display = static_cast<Display*>(display_);
  if (cover_) XDestroyWindow(display, cover_);
  XCloseDisplay(display);
}

bool X11Stack::OpenCover(int width, int height) {
  if (!display_) return false;
  auto* display = static_cast<Display*>(display_);
  const int screen = DefaultScreen(display);
  cover_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                               WhitePixel(display, screen));
  if (!cover_) return false;
  XMapRaised(display, cover_);
  // The sync lets the server handle the map before the test reads the stack.
  XSync(display, False);
  return true;
}

std::vector<std::pair<int, int>> X11Stack::MappedSizes() {
  std::vector<std::pair<int, int>> sizes;
  if (!display_) return sizes;
  auto* display = static_cast<Display*>(display_);
  XSync(display, False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // XQueryTree returns the root's children bottom to top.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return sizes;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
      sizes.emplace_back(attributes.width, attributes.height);
    }
  }
  // Xlib allocates the children array, so it is released with XFree.
  if (children) XFree(children);
  return sizes;
}

}  // namespace window_test
