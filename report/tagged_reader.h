#pragma once
// Reader of the tagged binary encoding (see tagged_writer.h).
//
// Fields are read in ascending tag order. To find a tag the reader skips the fields before
// it, whole structs, maps and lists included; it stops at a larger tag or at the end of
// the struct. A missing optional field leaves the output untouched; a missing required one
// is an error. A reader accepts any integer form narrower than the one asked for.
//
// The reader stops at its first problem: every later call fails too, and error() keeps
// one text of at most 31 characters (longer texts are cut), such as
// "read 'Int32' type mismatch, tag" or "require field not exist, tag: 4".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "report/tagged_types.h"

namespace brevox {

class TaggedReader {
 public:
  explicit TaggedReader(std::string_view buffer) : buffer_(buffer) {}

  bool ReadInt8(std::uint8_t tag, std::int8_t* out, bool required);
  bool ReadBool(std::uint8_t tag, bool* out, bool required);
  bool ReadInt16(std::uint8_t tag, std::int16_t* out, bool required);
  bool ReadInt32(std::uint8_t tag, std::int32_t* out, bool required);
  bool ReadInt64(std::uint8_t tag, std::int64_t* out, bool required);
  bool ReadString(std::uint8_t tag, std::string* out, bool required);
  // A byte list (or a list of 1-byte integers) as raw bytes.
  bool ReadBytes(std::uint8_t tag, std::string* out, bool required);
  // Maps from string to string and from string to byte list; the first of equal keys wins.
  bool ReadStringMap(std::uint8_t tag, std::map<std::string, std::string>* out, bool required);
  bool ReadBytesMap(std::uint8_t tag, std::map<std::string, std::string>* out, bool required);
  // A struct: `fields` reads what it needs from this reader, then the rest of the struct
  // is skipped. `fields` returns false to stop (its error stays the reader's error).
  bool ReadStruct(std::uint8_t tag, bool required, const std::function<bool(TaggedReader&)>& fields);
  // A list whose elements are structs (tag 0 each), each read by `fields`.
  bool ReadStructList(std::uint8_t tag, bool required, const std::function<bool(TaggedReader&)>& fields);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }

  // Structs, maps and lists nest at most this deep; deeper input is refused rather than
  // followed down the stack.
  static constexpr int kMaxDepth = 64;
  // Longest string accepted.
  static constexpr std::int64_t kMaxStringSize = 100 * 1024 * 1024;

 private:
  struct Head {
    std::uint8_t tag = 0;
    TaggedType type = TaggedType::Int8;
    std::size_t size = 0;  // bytes of the head itself
  };
  enum class Seek { Found, Missing, EndOfBuffer, Failed };

  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool PeekHead(Head* head);
  bool ReadHead(Head* head);
  bool Take(std::size_t size, std::string_view* out);
  bool ReadBigEndian(int size, std::uint64_t* out);
  bool SkipField(TaggedType type);
  bool SkipToStructEnd();
  Seek SkipToTag(std::uint8_t tag);
  // Positions at `tag`; false when absent (then *found is false and the result depends on
  // `required`) or on error.
  bool Locate(std::uint8_t tag, bool required, bool* found);
  bool ReadInteger(std::uint8_t tag, bool required, TaggedType widest, const char* name,
                   std::int64_t* out, bool* found);
  bool ReadMap(std::uint8_t tag, bool required, bool bytes_values,
               std::map<std::string, std::string>* out);
  bool Enter();
  void Leave() { --depth_; }

  std::string_view buffer_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace brevox
