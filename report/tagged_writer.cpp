/*
 * Encodes values by appending to one growing string: every value is a head from WriteHead followed
 * by a body built with PutBigEndian or plain appends. Maps, byte lists and lists are built from
 * the same pieces, so their counts and lengths are themselves tagged integers with tag 0. Nothing
 * is checked or reordered, so the order of calls is the order of the bytes.
 */
#include "report/tagged_writer.h"

#include <limits>

namespace brevox {

void TaggedWriter::PutBigEndian(std::uint64_t value, int size) {
  // Emits the low `size` bytes of value, most significant first: 0x1234 with size 2 appends 0x12
  // then 0x34, and any higher bits are dropped.
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    out_ += static_cast<char>((value >> shift) & 0xFF);
  }
}

void TaggedWriter::WriteHead(std::uint8_t tag, TaggedType type) {
  const auto code = static_cast<std::uint8_t>(type);
  // Tag 15 cannot share the byte, because a high nibble of 0xF marks the two-byte form; tag 3 with
  // Int32 gives the single byte 0x32.
  if (tag < 15) {
    out_ += static_cast<char>((tag << 4) | code);
  } else {
    out_ += static_cast<char>(0xF0 | code);
    out_ += static_cast<char>(tag);
  }
}

void TaggedWriter::WriteInt(std::uint8_t tag, std::int64_t value) {
  // Negative values keep their two's-complement bits, so keeping only the low bytes still gives
  // the right narrow form: -1 is written as Int8 0xFF.
  const auto as_bits = static_cast<std::uint64_t>(value);
  if (value == 0) {
    WriteHead(tag, TaggedType::Zero);
  } else if (value >= std::numeric_limits<std::int8_t>::min() &&
             value <= std::numeric_limits<std::int8_t>::max()) {
    WriteHead(tag, TaggedType::Int8);
    PutBigEndian(as_bits, 1);
  } else if (value >= std::numeric_limits<std::int16_t>::min() &&
             value <= std::numeric_limits<std::int16_t>::max()) {
    WriteHead(tag, TaggedType::Int16);
    PutBigEndian(as_bits, 2);
  } else if (value >= std::numeric_limits<std::int32_t>::min() &&
             value <= std::numeric_limits<std::int32_t>::max()) {
    WriteHead(tag, TaggedType::Int32);
    PutBigEndian(as_bits, 4);
  } else {
    WriteHead(tag, TaggedType::Int64);
    PutBigEndian(as_bits, 8);
  }
}

void TaggedWriter::WriteString(std::uint8_t tag, std::string_view text) {
  // A length of exactly 255 still fits the 1-byte length; 256 switches to the 4-byte form.
  if (text.size() < 256) {
    WriteHead(tag, TaggedType::ShortString);
    PutBigEndian(text.size(), 1);
  } else {
    WriteHead(tag, TaggedType::LongString);
    PutBigEndian(text.size(), 4);
  }
  out_.append(text);
}

namespace {

template <typename Entries, typename WriteValue>
void WriteMap(TaggedWriter& w, std::uint8_t tag, const Entries& entries, WriteValue write_value) {
  w.WriteHead(tag, TaggedType::Map);
  w.WriteInt(0, static_cast<std::int64_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    w.WriteString(0, key);
    write_value(value);
  }
}

}  // namespace

void TaggedWriter::WriteStringMap(std::uint8_t tag,
                                  const std::vector<std::pair<std::string, std::string>>& entries) {
  WriteMap(*this, tag, entries, [this](const std::string& value) { WriteString(1, value); });
}

void TaggedWriter::WriteStringMap(std::uint8_t tag, const std::map<std::string, std::string>& entries) {
  WriteMap(*this, tag, entries, [this](const std::string& value) { WriteString(1, value); });
}

void TaggedWriter::WriteBytesMap(std::uint8_t tag, const std::map<std::string, std::string>& entries) {
  WriteMap(*this, tag, entries, [this](const std::string& value) { WriteBytes(1, value); });
}

void TaggedWriter::WriteBytes(std::uint8_t tag, std::string_view bytes) {
  WriteHead(tag, TaggedType::ByteList);
  // The inner Int8 head names the element type; the length follows as a tagged integer, so an
  // empty input writes a Zero head and no bytes.
  WriteHead(0, TaggedType::Int8);
  WriteInt(0, static_cast<std::int64_t>(bytes.size()));
  out_.append(bytes);
}

void TaggedWriter::BeginList(std::uint8_t tag, std::int32_t count) {
  WriteHead(tag, TaggedType::List);
  WriteInt(0, count);
}

}  // namespace brevox
