#pragma once
// Searches in log texts.

#include <string>
#include <vector>

namespace support {

// True when the fragments occur in this order; otherwise `missing` (when given) names the
// first one not found after the ones before it.
inline bool InOrder(const std::string& text, const std::vector<std::string>& fragments,
                    std::string* missing = nullptr) {
  std::size_t at = 0;
  for (const auto& fragment : fragments) {
    at = text.find(fragment, at);
    if (at == std::string::npos) {
      if (missing) *missing = fragment;
      return false;
    }
    at += fragment.size();
  }
  return true;
}

}  // namespace support
