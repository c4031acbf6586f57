#pragma once
// Counting the requests a testbed recorded, apart from any fixture so every test folder
// that reads them can share it.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace support {

// How many of `requests` (the testbed's list) went to `path`; none when it is no list.
inline std::size_t CountRequestsTo(const nlohmann::json& requests, const std::string& path) {
  std::size_t n = 0;
  for (const auto& request : requests.is_array() ? requests : nlohmann::json::array()) {
    n += request["path"] == path ? 1 : 0;
  }
  return n;
}

}  // namespace support
