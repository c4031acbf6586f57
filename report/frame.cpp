/*
 * Adds and strips the two-byte length and the CR LF trailer around one package.
 */
#include "report/frame.h"

namespace brevox {

std::optional<std::string> Frame(std::string_view package) {
  if (package.size() > kMaxFramedPackage) return std::nullopt;
  // Example: a 10-byte package gives total 14, sent as bytes 0x00 0x0E, then the package and CR
  // LF.
  const std::size_t total = package.size() + 4;
  std::string out;
  out.reserve(total);
  out += static_cast<char>((total >> 8) & 0xFF);
  out += static_cast<char>(total & 0xFF);
  out.append(package);
  out += "\r\n";
  return out;
}

std::optional<std::string_view> Unframe(std::string_view frame) {
  if (frame.size() < 4) return std::nullopt;
  return frame.substr(2, frame.size() - 4);
}

}  // namespace brevox
