#pragma once
// Request identifiers: random GUIDs in the upper-case form without braces.

#include <array>
#include <cstdint>
#include <string>

namespace fetcher {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
};

// A random (version 4) GUID.
Guid NewGuid();

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hexadecimal.
std::string FormatGuid(const Guid& guid);

}  // namespace fetcher
