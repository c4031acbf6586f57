#pragma once
// The three multipart parts the installer's diagnosis upload sends, as the testbed
// records them.

#include <gtest/gtest.h>

#include <cstddef>

#include <nlohmann/json.hpp>

namespace support {

inline void ExpectInstallerUploadParts(const nlohmann::json& parts, std::size_t file_size) {
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "cache-control:");
  EXPECT_EQ(parts[0]["content"], "no-cache");
  EXPECT_EQ(parts[1]["name"], "content-type:");
  EXPECT_EQ(parts[1]["content"], "multipart/form-data");
  EXPECT_EQ(parts[2]["name"], "file");
  EXPECT_EQ(parts[2]["filename"], "data");
  EXPECT_EQ(parts[2]["size"], file_size);
}

}  // namespace support
