#pragma once
// Type codes of the tagged binary encoding that report packages and replies use. A value
// is a head (tag and type) followed by a body; see tagged_writer.h for the byte layout.

#include <cstdint>

namespace brevox {

enum class TaggedType : std::uint8_t {
  Int8 = 0,         // 1 byte, two's complement
  Int16 = 1,        // 2 bytes, big-endian
  Int32 = 2,        // 4 bytes, big-endian
  Int64 = 3,        // 8 bytes, big-endian
  Float = 4,        // 4 bytes, never written here
  Double = 5,       // 8 bytes, never written here
  ShortString = 6,  // 1-byte length, then the bytes
  LongString = 7,   // 4-byte big-endian length, then the bytes
  Map = 8,          // count (integer, tag 0), then key (tag 0) and value (tag 1) per entry
  List = 9,         // count (integer, tag 0), then each element with tag 0
  StructBegin = 10, // fields, then a struct-end head
  StructEnd = 11,   // no body
  Zero = 12,        // no body: the integer 0
  ByteList = 13,    // an Int8 head with tag 0, the length (integer, tag 0), the raw bytes
};

}  // namespace brevox
