/*
 * Holds one Xlib connection, opened at construction and closed at destruction, that every call
 * uses. FindWindow looks only at the root window's direct children, Capture reads a window's
 * pixels as 0xRRGGBB, and the pointer and button calls flush at once so their requests reach the
 * server before the test waits on the UI.
 */
#include "tests/ui/gui/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace support {
namespace {

// The header holds the display as a void pointer to keep Xlib types out; this turns it back into a
// Display.
Display* D(void* display) { return static_cast<Display*>(display); }

}  // namespace

// A null name opens the display given by the DISPLAY environment variable; on failure display_
// stays null and ok() reports false.
X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(D(display_));
}

unsigned long X11Probe::FindWindow(const std::string& title) {
  ::Window root = DefaultRootWindow(D(display_)), parent = 0, *children = nullptr;
  unsigned count = 0;
  unsigned long found = 0;
  // XQueryTree writes the root it reports back into root; children lists only the root's direct
  // children.
  if (!XQueryTree(D(display_), root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    // Windows without a name are skipped; the first exact title match ends the loop.
    if (XFetchName(D(display_), children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

std::vector<std::uint32_t> X11Probe::Capture(unsigned long window, int width, int height) {
  std::vector<std::uint32_t> pixels;
  XImage* image = XGetImage(D(display_), window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
  }
  XDestroyImage(image);
  return pixels;
}

void X11Probe::MovePointer(unsigned long window, int x, int y) {
  XWarpPointer(D(display_), None, window, 0, 0, 0, 0, x, y);
  XFlush(D(display_));
}

void X11Probe::Button(unsigned long window, int x, int y, bool press) {
  XEvent event{};
  event.xbutton.type = press ? ButtonPress : ButtonRelease;
  event.xbutton.display = D(display_);
  event.xbutton.window = window;
  event.xbutton.root = DefaultRootWindow(D(display_));
  event.xbutton.x = x;
  event.xbutton.y = y;
  event.xbutton.button = Button1;
  event.xbutton.same_screen = True;
  // An X button event carries the state from before it, so only the release has Button1 held.
  event.xbutton.state = press ? 0 : Button1Mask;
  XSendEvent(D(display_), window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
  XFlush(D(display_));
}

}  // namespace support
