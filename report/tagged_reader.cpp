/*
 * Reads tag-addressed fields from a binary buffer in which each field starts with a head byte: the
 * low four bits give the type and the high four bits the tag, and a tag of 15 means the real tag
 * is in the next byte. Every typed reader follows the same path: Locate moves forward with
 * SkipToTag, skipping lower-tagged fields whole, then ReadHead consumes the head and the value is
 * read at pos_. As a result, the fields of a struct must be requested in ascending tag order. Fail
 * keeps only the first error message. Nesting of maps, lists and structs is counted by Enter and
 * Leave against kMaxDepth.
 */
#include "report/tagged_reader.h"

#include <cstdarg>
#include <cstdio>

namespace brevox {
namespace {

int TypeCode(TaggedType type) { return static_cast<int>(type); }

}  // namespace

bool TaggedReader::Fail(const char* format, ...) {
  // Only the first error is kept; a later Fail still returns false but leaves the message as it
  // was.
  if (!error_.empty()) return false;
  char text[32];  // the error keeps at most 31 characters
  va_list args;
  va_start(args, format);
  // The message is cut to 31 characters; an empty result becomes "?" so that a failure never
  // leaves error_ empty.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  error_ = text;
  if (error_.empty()) error_ = "?";
  return false;
}

bool TaggedReader::Enter() {
  // Enter fails once depth_ has reached kMaxDepth, so at most kMaxDepth levels can be open at
  // once.
  if (depth_ >= kMaxDepth) return Fail("nesting too deep, over %d", kMaxDepth);
  ++depth_;
  return true;
}

bool TaggedReader::PeekHead(Head* head) {
  if (!ok()) return false;
  if (pos_ + 1 > buffer_.size()) {
    return Fail("buffer overflow when peekBuf, over %u.", static_cast<unsigned>(buffer_.size()));
  }
  const auto first = static_cast<std::uint8_t>(buffer_[pos_]);
  // Example: head byte 0x23 is tag 2 with type code 3, and 0xF3 followed by 0x20 is tag 32 with
  // type code 3, taking two bytes.
  head->type = static_cast<TaggedType>(first & 0x0F);
  head->tag = first >> 4;
  head->size = 1;
  if (head->tag == 15) {
    if (pos_ + 2 > buffer_.size()) {
      return Fail("buffer overflow when peekBuf, over %u.", static_cast<unsigned>(buffer_.size()));
    }
    head->tag = static_cast<std::uint8_t>(buffer_[pos_ + 1]);
    head->size = 2;
  }
  return true;
}

bool TaggedReader::ReadHead(Head* head) {
  if (!PeekHead(head)) return false;
  pos_ += head->size;
  return true;
}

bool TaggedReader::Take(std::size_t size, std::string_view* out) {
  if (!ok()) return false;
  // Comparing against the bytes left avoids computing pos_ + size, which a length near the top of
  // size_t would wrap around.
  if (size > buffer_.size() - pos_) {
    return Fail("buffer overflow when peekBuf, over %u.", static_cast<unsigned>(buffer_.size()));
  }
  if (out) *out = buffer_.substr(pos_, size);
  pos_ += size;
  return true;
}

bool TaggedReader::ReadBigEndian(int size, std::uint64_t* out) {
  std::string_view bytes;
  if (!Take(static_cast<std::size_t>(size), &bytes)) return false;
  std::uint64_t value = 0;
  // The bytes are read most significant first: 0x01 0x02 gives 258.
  for (char c : bytes) value = (value << 8) | static_cast<std::uint8_t>(c);
  *out = value;
  return true;
}

// Consumes one field's value after its head has been read, recursing into containers and structs
// through Enter and Leave.
bool TaggedReader::SkipField(TaggedType type) {
  std::uint64_t length = 0;
  switch (type) {
    case TaggedType::Int8: return Take(1, nullptr);
    case TaggedType::Int16: return Take(2, nullptr);
    case TaggedType::Int32: return Take(4, nullptr);
    case TaggedType::Int64: return Take(8, nullptr);
    case TaggedType::Float: return Take(4, nullptr);
    case TaggedType::Double: return Take(8, nullptr);
    case TaggedType::ShortString:
      return ReadBigEndian(1, &length) && Take(length, nullptr);
    case TaggedType::LongString:
      return ReadBigEndian(4, &length) && Take(length, nullptr);
    case TaggedType::Map:
    case TaggedType::List: {
      std::int32_t count = 0;
      // A container's element count is itself an integer field with tag 0, so it may be encoded as
      // Zero, Int8, Int16 or Int32.
      if (!ReadInt32(0, &count, true)) return false;
      if (count < 0) return Fail("invalid size, tag: %d, type: %d, size: %d", 0, TypeCode(type), count);
      if (!Enter()) return false;
      // A map of 3 entries is skipped as 6 fields, a key and then a value for each; the product is
      // computed in 64 bits.
      const std::int64_t fields = type == TaggedType::Map ? std::int64_t{count} * 2 : count;
      for (std::int64_t i = 0; i < fields; ++i) {
        Head head;
        if (!ReadHead(&head) || !SkipField(head.type)) return false;
      }
      Leave();
      return true;
    }
    case TaggedType::StructBegin: {
      if (!Enter()) return false;
      // The StructBegin head is already consumed, so this skips the struct's fields up to and
      // including its StructEnd.
      if (!SkipToStructEnd()) return false;
      Leave();
      return true;
    }
    case TaggedType::StructEnd:
    case TaggedType::Zero:
      return true;
    case TaggedType::ByteList: {
      Head inner;
      if (!ReadHead(&inner)) return false;
      // A byte list is made of a head of type Int8, then a tag-0 integer length, then that many
      // raw bytes.
      if (inner.type != TaggedType::Int8) {
        return Fail("skipField with invalid type, type value: %d, %d.", TypeCode(type), TypeCode(inner.type));
      }
      std::int32_t size = 0;
      if (!ReadInt32(0, &size, true)) return false;
      if (size < 0) {
        return Fail("invalid size, tag: %d, type: %d, %d, size: %d", 0, TypeCode(type), TypeCode(inner.type), size);
      }
      return Take(static_cast<std::size_t>(size), nullptr);
    }
  }
  // This is reached for any type code that none of the cases above matches.
  return Fail("skipField with invalid type, type value:%d.", TypeCode(type));
}

bool TaggedReader::SkipToStructEnd() {
  for (;;) {
    Head head;
    if (!ReadHead(&head) || !SkipField(head.type)) return false;
    // The StructEnd head has been read and SkipField consumed nothing for it, so the reader stops
    // just past it.
    if (head.type == TaggedType::StructEnd) return true;
  }
}

TaggedReader::Seek TaggedReader::SkipToTag(std::uint8_t tag) {
  while (ok() && pos_ < buffer_.size()) {
    Head head;
    if (!PeekHead(&head)) return Seek::Failed;
    // A StructEnd closes the current struct, so a tag not yet seen is missing; the head is left
    // unread for the enclosing reader.
    if (head.type == TaggedType::StructEnd) return Seek::Missing;
    // Fields are expected in ascending tag order: reaching a higher tag means the wanted one is
    // absent, and the higher field stays unread for a later call.
    if (tag <= head.tag) return tag == head.tag ? Seek::Found : Seek::Missing;
    pos_ += head.size;
    if (!SkipField(head.type)) return Seek::Failed;
  }
  // Running out of bytes is reported separately from a missing field, so Locate can give each case
  // its own message.
  return ok() ? Seek::EndOfBuffer : Seek::Failed;
}

bool TaggedReader::Locate(std::uint8_t tag, bool required, bool* found) {
  *found = false;
  if (!ok()) return false;
  switch (SkipToTag(tag)) {
    case Seek::Found:
      *found = true;
      return true;
    case Seek::Missing:
      // An optional field that is absent returns true with *found false and leaves the caller's
      // output untouched.
      return required ? Fail("require field not exist, tag: %d", tag) : true;
    case Seek::EndOfBuffer:
      return required ? Fail("tag %d not found", tag) : true;
    case Seek::Failed:
      break;
  }
  return false;
}

bool TaggedReader::ReadInteger(std::uint8_t tag, bool required, TaggedType widest,
                               const char* name, std::int64_t* out, bool* found) {
  // When the field is absent or an error occurred, this returns ok(): true for a missing optional
  // field, false after a Fail.
  if (!Locate(tag, required, found) || !*found) return ok();
  Head head;
  if (!ReadHead(&head)) return false;
  const int widest_code = TypeCode(widest);
  std::uint64_t bits = 0;
  // A narrower encoding is accepted for a wider target and sign-extended, so an Int32 read takes
  // Zero, Int8, Int16 or Int32; an encoding wider than `widest` is a type mismatch.
  switch (head.type) {
    case TaggedType::Zero:
      *out = 0;
      return true;
    case TaggedType::Int8:
      if (!ReadBigEndian(1, &bits)) return false;
      *out = static_cast<std::int8_t>(bits);
      return true;
    case TaggedType::Int16:
      if (widest_code < TypeCode(TaggedType::Int16)) break;
      if (!ReadBigEndian(2, &bits)) return false;
      *out = static_cast<std::int16_t>(bits);
      return true;
    case TaggedType::Int32:
      if (widest_code < TypeCode(TaggedType::Int32)) break;
      if (!ReadBigEndian(4, &bits)) return false;
      *out = static_cast<std::int32_t>(bits);
      return true;
    case TaggedType::Int64:
      if (widest_code < TypeCode(TaggedType::Int64)) break;
      if (!ReadBigEndian(8, &bits)) return false;
      *out = static_cast<std::int64_t>(bits);
      return true;
    default:
      break;
  }
  return Fail("read '%s' type mismatch, tag: %d, get type: %d.", name, tag, TypeCode(head.type));
}

bool TaggedReader::ReadInt8(std::uint8_t tag, std::int8_t* out, bool required) {
  std::int64_t value = 0;
  bool found = false;
  if (!ReadInteger(tag, required, TaggedType::Int8, "Char", &value, &found)) return false;
  if (found) *out = static_cast<std::int8_t>(value);
  return true;
}

bool TaggedReader::ReadBool(std::uint8_t tag, bool* out, bool required) {
  // The current *out is passed in as the default, so an absent optional field leaves it unchanged.
  std::int8_t value = *out ? 1 : 0;
  if (!ReadInt8(tag, &value, required)) return false;
  *out = value != 0;
  return true;
}

bool TaggedReader::ReadInt16(std::uint8_t tag, std::int16_t* out, bool required) {
  std::int64_t value = 0;
  bool found = false;
  if (!ReadInteger(tag, required, TaggedType::Int16, "Short", &value, &found)) return false;
  if (found) *out = static_cast<std::int16_t>(value);
  return true;
}

bool TaggedReader::ReadInt32(std::uint8_t tag, std::int32_t* out, bool required) {
  std::int64_t value = 0;
  bool found = false;
  if (!ReadInteger(tag, required, TaggedType::Int32, "Int32", &value, &found)) return false;
  if (found) *out = static_cast<std::int32_t>(value);
  return true;
}

bool TaggedReader::ReadInt64(std::uint8_t tag, std::int64_t* out, bool required) {
  bool found = false;
  std::int64_t value = 0;
  if (!ReadInteger(tag, required, TaggedType::Int64, "Int64", &value, &found)) return false;
  if (found) *out = value;
  return true;
}

bool TaggedReader::ReadString(std::uint8_t tag, std::string* out, bool required) {
  bool found = false;
  if (!Locate(tag, required, &found) || !found) return ok();
  Head head;
  if (!ReadHead(&head)) return false;
  std::uint64_t length = 0;
  if (head.type == TaggedType::ShortString) {
    if (!ReadBigEndian(1, &length)) return false;
  } else if (head.type == TaggedType::LongString) {
    if (!ReadBigEndian(4, &length)) return false;
    const auto size = static_cast<std::int32_t>(length);
    // Only the long form is range-checked here; a length of 2^31 or more turns negative after the
    // cast and is rejected.
    if (size < 0 || size > kMaxStringSize) return Fail("invalid string size, tag: %d, size: %d", tag, size);
  } else {
    return Fail("read 'string' type mismatch, tag: %d, get type: %d.", tag, TypeCode(head.type));
  }
  std::string_view bytes;
  if (!Take(length, &bytes)) return false;
  out->assign(bytes);
  return true;
}

bool TaggedReader::ReadBytes(std::uint8_t tag, std::string* out, bool required) {
  bool found = false;
  if (!Locate(tag, required, &found) || !found) return ok();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type == TaggedType::ByteList) {
    Head inner;
    if (!ReadHead(&inner)) return false;
    if (inner.type != TaggedType::Int8) {
      return Fail("type mismatch, tag: %d, type: %d, %d", tag, TypeCode(head.type), TypeCode(inner.type));
    }
    std::int32_t size = 0;
    if (!ReadInt32(0, &size, true)) return false;
    if (size < 0) {
      return Fail("invalid size, tag: %d, type: %d, %d, size: %d", tag, TypeCode(head.type),
                  TypeCode(inner.type), size);
    }
    std::string_view bytes;
    if (!Take(static_cast<std::size_t>(size), &bytes)) return false;
    out->assign(bytes);
    return true;
  }
  // A plain list is also accepted, with each element read as its own tag-0 integer of at most Int8
  // width.
  if (head.type == TaggedType::List) {
    std::int32_t size = 0;
    if (!ReadInt32(0, &size, true)) return false;
    if (size < 0) return Fail("invalid size, tag: %d, type: %d, size: %d", tag, TypeCode(head.type), size);
    std::string bytes;
    for (std::int32_t i = 0; i < size; ++i) {
      std::int8_t byte = 0;
      if (!ReadInt8(0, &byte, true)) return false;
      bytes += static_cast<char>(byte);
    }
    *out = std::move(bytes);
    return true;
  }
  return Fail("type mismatch, tag: %d, type: %d", tag, TypeCode(head.type));
}

bool TaggedReader::ReadMap(std::uint8_t tag, bool required, bool bytes_values,
                           std::map<std::string, std::string>* out) {
  bool found = false;
  if (!Locate(tag, required, &found) || !found) return ok();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != TaggedType::Map) {
    return Fail("read 'map' type mismatch, tag: %d, get type: %d.", tag, TypeCode(head.type));
  }
  std::int32_t size = 0;
  if (!ReadInt32(0, &size, true)) return false;
  if (size < 0) return Fail("invalid map, tag: %d, size: %d", tag, size);
  std::map<std::string, std::string> entries;
  for (std::int32_t i = 0; i < size; ++i) {
    std::string key;
    std::string value;
    // Each entry is a tag-0 string key followed by a tag-1 value; with a duplicate key, emplace
    // keeps the first value.
    if (!ReadString(0, &key, true)) return false;
    if (!(bytes_values ? ReadBytes(1, &value, true) : ReadString(1, &value, true))) return false;
    entries.emplace(std::move(key), std::move(value));
  }
  *out = std::move(entries);
  return true;
}

bool TaggedReader::ReadStringMap(std::uint8_t tag, std::map<std::string, std::string>* out, bool required) {
  return ReadMap(tag, required, false, out);
}

bool TaggedReader::ReadBytesMap(std::uint8_t tag, std::map<std::string, std::string>* out, bool required) {
  return ReadMap(tag, required, true, out);
}

bool TaggedReader::ReadStruct(std::uint8_t tag, bool required,
                              const std::function<bool(TaggedReader&)>& fields) {
  bool found = false;
  if (!Locate(tag, required, &found) || !found) return ok();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != TaggedType::StructBegin) {
    return Fail("read 'struct' type mismatch, tag: %d, get type: %d.", tag, TypeCode(head.type));
  }
  if (!Enter()) return false;
  // The callback reads the struct's fields from this reader in ascending tag order; any fields it
  // leaves unread are skipped up to StructEnd.
  if (!fields(*this)) return Fail("struct field rejected, tag: %d", tag);
  if (!SkipToStructEnd()) return false;
  Leave();
  return true;
}

bool TaggedReader::ReadStructList(std::uint8_t tag, bool required,
                                  const std::function<bool(TaggedReader&)>& fields) {
  bool found = false;
  if (!Locate(tag, required, &found) || !found) return ok();
  Head head;
  if (!ReadHead(&head)) return false;
  if (head.type != TaggedType::List) {
    return Fail("read 'vector' type mismatch, tag: %d, get type: %d.", tag, TypeCode(head.type));
  }
  std::int32_t size = 0;
  if (!ReadInt32(0, &size, true)) return false;
  if (size < 0) return Fail("invalid size, tag: %d, type: %d, size: %d", tag, TypeCode(head.type), size);
  for (std::int32_t i = 0; i < size; ++i) {
    // Each element is a struct with tag 0 and must be present; a list of 0 elements reads nothing
    // and succeeds.
    if (!ReadStruct(0, true, fields)) return false;
  }
  return true;
}

}  // namespace brevox
