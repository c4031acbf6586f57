#pragma once
// Data to pack: text that compresses and bytes that do not, both repeatable.

#include <cstdint>
#include <random>
#include <string>

namespace archive_units {

// Words in a seeded order: compresses well, but not to nothing.
inline std::string Text(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ",
                                       "zeta ", "eta ", "theta ", "iota, ", "kappa "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 10];
  text.resize(size);
  return text;
}

// Bytes the encoder stores uncompressed.
inline std::string Noise(size_t size, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::string noise(size, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  return noise;
}

}  // namespace archive_units
