/*
 * Writes and reads the index record kept beside a temporary file: a magic prefix followed by one
 * JSON object. SerializeIndex emits every field, while ParseIndex checks the magic and requires
 * each member with its exact JSON type. CheckTiling then verifies that the slices describe the
 * file before the record is returned. Any failure yields INVALID_INDEX_FORMAT with an empty record
 * and the reason in error.
 */
#include "veraz/index_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>

#include "platform/json_read.h"

namespace veraz {

namespace {

using nlohmann::json;

// Takes a boolean as 0 or 1 and any number within int32 range, truncating a fraction toward zero,
// so 2.7 gives 2.
int32_t SliceIndexValue(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) {
    const double number = value.get<double>();
    // Out of range the conversion is undefined; such an index was not written by us.
    if (!(number >= INT32_MIN && number <= INT32_MAX)) throw std::runtime_error("slice index out of range");
    return static_cast<int32_t>(number);
  }
  throw std::runtime_error("slice index is not a number");
}

// at throws on a missing key, which ParseIndex turns into INVALID_INDEX_FORMAT; a floating value
// such as 5.0 is refused.
int64_t IntegerMember(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
  return value.get<int64_t>();
}

std::string StringMember(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_string()) throw std::runtime_error(std::string(key) + " is not a string");
  return value.get<std::string>();
}

// Empty when the slices describe the recorded file consistently.
std::string CheckTiling(const IndexRecord& record) {
  const auto& slices = record.slices;
  if (slices.empty()) return "no slices";
  // A single slice with end -1 is open-ended: it must start at 0 and hold no more bytes than a
  // known file size.
  if (slices.size() == 1 && slices[0].end == -1) {
    if (slices[0].begin != 0 || slices[0].capacity < 0) return "bad open-ended slice";
    if (record.file_size >= 0 && slices[0].capacity > record.file_size) return "slice beyond file size";
    return {};
  }
  if (record.file_size <= 0) return "slices without a file size";
  // Fixed slices must be contiguous and inclusive: for a 10-byte file, [0,3] and [4,9] pass with
  // capacities up to 4 and 6, while a gap, an overlap or an end past 9 fails.
  int64_t next = 0;
  for (const IndexSlice& s : slices) {
    if (s.begin != next || s.end < s.begin || s.end >= record.file_size) return "slices do not tile the file";
    if (s.capacity < 0 || s.capacity > s.end - s.begin + 1) return "slice capacity out of range";
    next = s.end + 1;
  }
  if (next != record.file_size) return "slices do not cover the file";
  return {};
}

}  // namespace

std::string SerializeIndex(const IndexRecord& record) {
  json slices = json::array();
  for (const IndexSlice& s : record.slices) {
    slices.push_back({{"begin", s.begin}, {"capacity", s.capacity}, {"end", s.end}, {"index", s.index}});
  }
  // nlohmann::json keeps object keys sorted, which is the order the format wants.
  const json object = {
      {"content_md5", record.content_md5},
      {"file_size", record.file_size},
      {"redirect_url", record.redirect_url},
      {"slices", std::move(slices)},
      {"target_tmp_file_path", record.target_tmp_file_path},
      {"update_time", record.update_time},
      {"url", record.url},
  };
  // The magic goes first, as raw text, so ParseIndex can reject other files before parsing JSON;
  // replace swaps invalid UTF-8 in strings instead of throwing.
  std::string out(kIndexMagic);
  out += object.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

ParsedIndex ParseIndex(std::string_view bytes) {
  ParsedIndex parsed;
  if (bytes.size() < kIndexMagic.size() || bytes.substr(0, kIndexMagic.size()) != kIndexMagic) {
    parsed.result = INVALID_INDEX_FORMAT;
    return parsed;
  }
  try {
    const json object = platform::ParseJson(bytes.substr(kIndexMagic.size()));
    if (!object.is_object()) throw std::runtime_error("index is not a JSON object");
    IndexRecord& r = parsed.record;
    r.content_md5 = StringMember(object, "content_md5");
    r.file_size = IntegerMember(object, "file_size");
    r.redirect_url = StringMember(object, "redirect_url");
    r.target_tmp_file_path = StringMember(object, "target_tmp_file_path");
    r.update_time = IntegerMember(object, "update_time");
    r.url = StringMember(object, "url");
    const json& slices = object.at("slices");
    if (!slices.is_array()) throw std::runtime_error("slices is not an array");
    for (const json& entry : slices) {
      if (!entry.is_object()) throw std::runtime_error("slice entry is not an object");
      // The argument order follows IndexSlice's fields: index, begin, end, capacity.
      r.slices.push_back({SliceIndexValue(entry.at("index")), IntegerMember(entry, "begin"), IntegerMember(entry, "end"),
                          IntegerMember(entry, "capacity")});
    }
    const std::string tiling = CheckTiling(r);
    if (!tiling.empty()) throw std::runtime_error(tiling);
  } catch (const std::exception& e) {
    parsed.result = INVALID_INDEX_FORMAT;
    parsed.error = e.what();
    // The partly filled record is cleared, so callers never see half-read values.
    parsed.record = {};
    return parsed;
  }
  parsed.result = SUCCESSED;
  return parsed;
}

}  // namespace veraz
