#pragma once
// Writer of the tagged binary encoding.
//
// Head: a tag below 15 shares one byte with the type (tag in the high four bits); a larger
// tag takes two bytes, 0xF0 | type and then the tag. Integers always take the smallest
// form that holds them (0 is a bare Zero head); strings shorter than 256 bytes are
// ShortString, longer ones LongString. Fields are written in the order of the calls, which
// is tag order for every package of the report protocol.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/tagged_types.h"

namespace brevox {

class TaggedWriter {
 public:
  void WriteHead(std::uint8_t tag, TaggedType type);
  void WriteInt(std::uint8_t tag, std::int64_t value);
  void WriteBool(std::uint8_t tag, bool value) { WriteInt(tag, value ? 1 : 0); }
  void WriteString(std::uint8_t tag, std::string_view text);
  // A map of strings, entries in the order given.
  void WriteStringMap(std::uint8_t tag, const std::vector<std::pair<std::string, std::string>>& entries);
  void WriteStringMap(std::uint8_t tag, const std::map<std::string, std::string>& entries);
  // A map from string to byte list.
  void WriteBytesMap(std::uint8_t tag, const std::map<std::string, std::string>& entries);
  void WriteBytes(std::uint8_t tag, std::string_view bytes);
  // A list head and its count; the caller writes `count` elements with tag 0.
  void BeginList(std::uint8_t tag, std::int32_t count);
  void BeginStruct(std::uint8_t tag) { WriteHead(tag, TaggedType::StructBegin); }
  void EndStruct() { WriteHead(0, TaggedType::StructEnd); }

  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void PutBigEndian(std::uint64_t value, int size);
  std::string out_;
};

}  // namespace brevox
