/*
 * Makes random version 4 GUIDs from std::random_device and formats them as upper-case hexadecimal
 * in the 8-4-4-4-12 layout.
 */
#include "common/data/guid.h"

#include <random>

#include <fmt/format.h>

namespace fetcher {

Guid NewGuid() {
  std::random_device random;
  auto next = [&random] { return static_cast<std::uint32_t>(random()); };
  Guid guid;
  guid.data1 = next();
  const std::uint32_t middle = next();
  // Only the upper 16 bits of middle go to data2; its lower 12 bits go to data3 beneath the
  // version nibble.
  guid.data2 = static_cast<std::uint16_t>(middle >> 16);
  guid.data3 = static_cast<std::uint16_t>((middle & 0x0FFF) | 0x4000);  // version 4
  for (std::size_t i = 0; i < guid.data4.size(); i += 4) {
    const std::uint32_t word = next();
    // Each 32-bit word fills four bytes, lowest byte first; two words fill the eight bytes of
    // data4.
    for (std::size_t j = 0; j < 4; ++j) guid.data4[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid;
}

std::string FormatGuid(const Guid& guid) {
  const auto& d = guid.data4;
  // data4[0] and data4[1] make the fourth group and the other six bytes make the last, as in
  // 0123ABCD-4567-4ABC-89AB-0123456789AB.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", guid.data1, guid.data2,
                     guid.data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

}  // namespace fetcher
