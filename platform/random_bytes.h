#pragma once
// Bytes from the kernel's random generator.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Fills `out` whole, waiting for the generator if it is not ready yet; false when it
// cannot be had.
bool FillRandom(std::span<std::uint8_t> out);

}  // namespace platform
