#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veraz/result.h"

namespace veraz {

inline constexpr std::string_view kIndexMagic = "VERAZ:EASY-FILE-DOWNLOAD(2.0)";

struct IndexSlice {
  int32_t index = 0;
  int64_t begin = 0;
  int64_t end = -1;
  int64_t capacity = 0;
  bool operator==(const IndexSlice&) const = default;
};

// What the index file beside a temporary file records.
struct IndexRecord {
  std::string content_md5;
  int64_t file_size = -1;
  std::string redirect_url;
  std::vector<IndexSlice> slices;
  std::string target_tmp_file_path;
  int64_t update_time = 0;
  std::string url;
  bool operator==(const IndexRecord&) const = default;
};

// The magic followed by compact JSON with sorted keys.
std::string SerializeIndex(const IndexRecord& record);

struct ParsedIndex {
  Result result = INVALID_INDEX_FORMAT;
  IndexRecord record;
  std::string error;  // text of a JSON or consistency error, empty otherwise
};

// Reads an index image. Besides the format, the slices must tile the recorded file
// exactly (or be one open-ended slice) with capacities inside their ranges, since they
// steer where downloaded bytes are written.
ParsedIndex ParseIndex(std::string_view bytes);

}  // namespace veraz
