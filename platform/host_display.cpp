/*
 * Describes the host's display hardware. HostDisplayAdapters walks the PCI devices in sysfs, keeps
 * the display-class ones and builds their instance id, driver version and a name taken from the
 * pci.ids database. HostScreen asks a running X server first, through libX11 loaded with dlopen,
 * and falls back to HostDrmScreen. HostDrmScreen reads the first connected DRM connector's mode
 * list and EDID. Every step that cannot read its source leaves the fact at its default instead of
 * failing.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/host_device_id.h"
#include "platform/host_hardware.h"
#include "platform/sysfs_read.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// "Vendor Device" from the PCI id database, when the host has one.
std::string PciName(const std::string& vendor, const std::string& device) {
  // The first of these database files that opens is searched. A file without the vendor moves on
  // to the next one.
  for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string vendor_name;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') {
        // Vendor lines start in column 0 and their devices follow on lines indented by one tab.
        // Once the vendor has been seen, the next unindented line ends its block.
        if (!vendor_name.empty()) break;  // past the vendor's devices
        // The vendor id is compared with the line's first four characters. Both are lowercase hex,
        // which is why the caller lowers the ids.
        if (line.size() > 6 && line.compare(0, 4, vendor) == 0) vendor_name = std::string(TrimAscii(line.substr(4)));
      } else if (!vendor_name.empty() && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0) {
        // Lines with two leading tabs are subsystem entries and are skipped. The result is
        // "<vendor name> <device name>".
        return vendor_name + " " + std::string(TrimAscii(line.substr(5)));
      }
    }
    // The vendor is known but the device is not, so only the vendor name is returned.
    if (!vendor_name.empty()) return vendor_name;
  }
  return {};
}

}  // namespace

std::vector<DisplayAdapter> HostDisplayAdapters(const HostRoots& roots) {
  std::vector<std::pair<std::string, DisplayAdapter>> found;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "bus" / "pci" / "devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path device = it->path();
    const auto device_class = ReadNumber(device / "class");
    // The class file holds 24 bits, and the top byte is the base class. 0x030000 >> 16 is 0x03 and
    // is kept, while 0x060400 >> 16 is 0x06 and is skipped.
    if (!device_class || (*device_class >> 16) != 0x03) continue;
    DisplayAdapter adapter;
    adapter.hardware_id = BusInstanceId(device);
    // Without an instance id the substrings below would have nothing to cut, so such a device is
    // skipped.
    if (adapter.hardware_id.empty()) continue;
    std::error_code link_ec;
    // The driver link's target ends in the driver's name. A missing link sets link_ec and yields
    // an empty path, so driver is empty and no version is read.
    const std::string driver = fs::read_symlink(device / "driver", link_ec).filename().string();
    if (!driver.empty()) adapter.driver_version = ReadTrimmed(roots.sys / "module" / driver / "version").value_or("");
    // "PCI\VEN_10DE&DEV_2503": the ids as the database writes them.
    const std::string vendor = AsciiLower(adapter.hardware_id.substr(8, 4));
    // In "PCI\VEN_10DE&DEV_2503", offsets 8 to 11 hold "10DE" and offsets 17 to 20 hold "2503".
    const std::string product = AsciiLower(adapter.hardware_id.substr(17, 4));
    adapter.description = PciName(vendor, product);
    if (adapter.description.empty()) {
      // This is the fallback when the database has neither name, for example "Display adapter
      // 10de:2503 (<driver>)".
      adapter.description = fmt::format("Display adapter {}:{}{}", vendor, product,
                                        driver.empty() ? std::string() : " (" + driver + ")");
    }
    found.emplace_back(device.filename().string(), std::move(adapter));
  }
  // Entries are sorted by PCI address, such as "0000:00:02.0" before "0000:01:00.0"; the
  // fixed-width hex fields sort correctly as strings.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DisplayAdapter> adapters;
  for (auto& [address, adapter] : found) adapters.push_back(std::move(adapter));
  return adapters;
}

ScreenFacts HostDrmScreen(const HostRoots& roots) {
  std::vector<fs::path> connectors;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Connector entries look like "card0-HDMI-A-1". The bare "card0" has no '-' and is not a
    // connector.
    if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos) connectors.push_back(it->path());
  }
  // Sorting makes "the first connected connector" the same on every run, whatever order the
  // directory is listed in.
  std::sort(connectors.begin(), connectors.end());
  for (const fs::path& connector : connectors) {
    if (ReadTrimmed(connector / "status").value_or("") != "connected") continue;
    ScreenFacts screen;
    const std::string modes = ReadSmallFile(connector / "modes").value_or("");
    unsigned width = 0, height = 0;
    char x = 0;
    std::istringstream first(modes.substr(0, modes.find('\n')));
    // The first line of modes is the preferred mode, for example "1920x1080". A connector with no
    // modes, or with text that does not parse, is passed over for the next one.
    if (!(first >> width >> x >> height) || x != 'x') continue;
    screen.present = true;
    screen.width = width;
    screen.height = height;
    // EDID bytes 21 and 22: the image size in centimetres.
    if (const auto edid = ReadSmallFile(connector / "edid", 256); edid && edid->size() >= 23) {
      // An EDID value of 53 cm becomes 530 mm. The size check guarantees that offset 22 exists.
      screen.width_mm = static_cast<unsigned char>((*edid)[21]) * 10u;
      screen.height_mm = static_cast<unsigned char>((*edid)[22]) * 10u;
    }
    return screen;
  }
  return {};
}

namespace {

// The X display of $DISPLAY through libX11 loaded at run time, so that nothing links the
// X libraries and a machine without them simply has no X screen.
std::optional<ScreenFacts> X11Screen() {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return std::nullopt;
  // A set but unopenable DISPLAY, or a missing libX11, yields nullopt so that HostScreen falls
  // back to DRM.
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return std::nullopt;
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  using ScreenFn = int (*)(void*);
  using SizeFn = int (*)(void*, int);
  using DefaultFn = char* (*)(void*, const char*, const char*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  auto default_screen = reinterpret_cast<ScreenFn>(dlsym(lib, "XDefaultScreen"));
  auto width = reinterpret_cast<SizeFn>(dlsym(lib, "XDisplayWidth"));
  auto height = reinterpret_cast<SizeFn>(dlsym(lib, "XDisplayHeight"));
  auto width_mm = reinterpret_cast<SizeFn>(dlsym(lib, "XDisplayWidthMM"));
  auto height_mm = reinterpret_cast<SizeFn>(dlsym(lib, "XDisplayHeightMM"));
  auto get_default = reinterpret_cast<DefaultFn>(dlsym(lib, "XGetDefault"));
  std::optional<ScreenFacts> result;
  // All eight symbols must resolve; if any is missing, no X facts are reported.
  if (open && close && default_screen && width && height && width_mm && height_mm && get_default) {
    if (void* display = open(display_name)) {
      const int screen = default_screen(display);
      ScreenFacts facts;
      facts.present = true;
      // std::max clamps a negative answer to 0 before the unsigned cast.
      facts.width = static_cast<std::uint32_t>(std::max(0, width(display, screen)));
      facts.height = static_cast<std::uint32_t>(std::max(0, height(display, screen)));
      facts.width_mm = static_cast<std::uint32_t>(std::max(0, width_mm(display, screen)));
      facts.height_mm = static_cast<std::uint32_t>(std::max(0, height_mm(display, screen)));
      // The logical resolution the desktop asks applications to use, 96 when unset.
      if (const char* dpi = get_default(display, "Xft", "dpi")) {
        const double value = std::atof(dpi);
        // Values outside 24 to 960 are ignored, and the rest are rounded: "143.6" becomes 144.
        if (value >= 24 && value <= 960) facts.dpi = static_cast<std::uint32_t>(value + 0.5);
      }
      // The display is closed before dlclose, since the close function lives in the library being
      // unloaded.
      close(display);
      result = facts;
    }
  }
  dlclose(lib);
  return result;
}

}  // namespace

ScreenFacts HostScreen(const HostRoots& roots) {
  if (auto x11 = X11Screen()) return *x11;
  return HostDrmScreen(roots);
}

}  // namespace platform
