// The tagged encoding byte for byte, and the reader's rules and error texts.

#include <gtest/gtest.h>

#include "report/tagged_reader.h"
#include "report/tagged_writer.h"
#include "tests/report_encoding/bytes.h"

namespace brevox {
namespace {

using report_test::Bytes;
using report_test::Hex;

// One expected encoding: the tag, the value and the exact bytes the writer must produce.
struct IntCase {
  std::uint8_t tag;
  std::int64_t value;
  std::string bytes;
};

// Each value takes the narrowest form that holds it. 127 and -128 fit one byte, 128 needs two,
// 32768 needs four and 2147483648 needs eight. Zero gets a form with no value bytes at all. Tags
// 14, 15 and 200 cover a head with and without an extra tag byte.
TEST(TaggedWriter, IntegersTakeTheSmallestForm) {
  const IntCase cases[] = {
      {0, 0, Bytes({0x0C})},
      {1, 0, Bytes({0x1C})},
      {0, 300, Bytes({0x01, 0x01, 0x2C})},
      {0, 1, Bytes({0x00, 0x01})},
      {0, -1, Bytes({0x00, 0xFF})},
      {0, 127, Bytes({0x00, 0x7F})},
      {0, -128, Bytes({0x00, 0x80})},
      {0, 128, Bytes({0x01, 0x00, 0x80})},
      {0, -32768, Bytes({0x01, 0x80, 0x00})},
      {0, 32768, Bytes({0x02, 0x00, 0x00, 0x80, 0x00})},
      {0, -2147483648LL, Bytes({0x02, 0x80, 0x00, 0x00, 0x00})},
      {0, 2147483648LL, Bytes({0x03, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})},
      {7, 1700000000123LL, Bytes({0x73, 0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x7B})},
      {14, 5, Bytes({0xE0, 0x05})},
      {15, 5, Bytes({0xF0, 0x0F, 0x05})},
      {200, 0, Bytes({0xFC, 0xC8})},
  };
  for (const IntCase& c : cases) {
    TaggedWriter w;
    w.WriteInt(c.tag, c.value);
    EXPECT_EQ(Hex(w.bytes()), Hex(c.bytes)) << "tag " << int(c.tag) << " value " << c.value;

    // Starting from 42 shows that the read really stored a value, because no case uses 42.
    std::int64_t back = 42;
    TaggedReader r(w.bytes());
    ASSERT_TRUE(r.ReadInt64(c.tag, &back, true)) << r.error();
    EXPECT_EQ(back, c.value);
  }
}

// A string of up to 255 bytes takes a one-byte length after its head, 2 + 255 bytes in all. From
// 256 on, the length takes four bytes, 5 + 256 in all. The round trips also cover 0 and 70000, a
// length beyond 16 bits.
TEST(TaggedWriter, StringsUnder256BytesAreShort) {
  TaggedWriter w;
  w.WriteString(1, std::string(255, 'a'));
  ASSERT_EQ(w.bytes().size(), 2u + 255u);
  EXPECT_EQ(Hex(w.bytes().substr(0, 2)), "16 ff");

  TaggedWriter longer;
  longer.WriteString(1, std::string(256, 'a'));
  ASSERT_EQ(longer.bytes().size(), 5u + 256u);
  EXPECT_EQ(Hex(longer.bytes().substr(0, 5)), "17 00 00 01 00");

  for (std::size_t size : {0u, 255u, 256u, 70000u}) {
    TaggedWriter round;
    round.WriteString(3, std::string(size, 'x'));
    std::string back;
    TaggedReader r(round.bytes());
    ASSERT_TRUE(r.ReadString(3, &back, true)) << r.error();
    EXPECT_EQ(back.size(), size);
  }
}

// A map, an empty and a filled byte list, and a list of one struct are compared as a whole.
// BeginList states the count up front, and EndStruct closes the struct.
TEST(TaggedWriter, MapsListsStructsAndByteLists) {
  TaggedWriter w;
  w.WriteStringMap(5, std::map<std::string, std::string>{{"a", "b"}});
  w.WriteBytes(6, "");
  w.WriteBytes(7, "xy");
  w.BeginList(4, 1);
  w.BeginStruct(0);
  w.WriteInt(0, 9);
  w.EndStruct();
  EXPECT_EQ(Hex(w.bytes()), Hex(Bytes({0x58, 0x00, 0x01, 0x06, 0x01, 'a', 0x16, 0x01, 'b',  // map
                                       0x6D, 0x00, 0x0C,                                    // empty bytes
                                       0x7D, 0x00, 0x00, 0x02, 'x', 'y',                    // bytes
                                       0x49, 0x00, 0x01, 0x0A, 0x00, 0x09, 0x0B})));        // list of struct
}

// A vector of pairs keeps its given order, "z" before "a", where a std::map would sort them.
TEST(TaggedWriter, HeaderMapKeepsTheOrderGiven) {
  TaggedWriter w;
  w.WriteStringMap(0, std::vector<std::pair<std::string, std::string>>{{"z", "1"}, {"a", "2"}});
  EXPECT_EQ(Hex(w.bytes()), Hex(Bytes({0x08, 0x00, 0x02, 0x06, 0x01, 'z', 0x16, 0x01, '1', 0x06, 0x01, 'a', 0x16,
                                       0x01, '2'})));
}

// ReadInt32 accepts values written in the zero, one-, two- and four-byte forms. A value that needs
// the eight-byte form, here 2^40, is refused as a type mismatch.
TEST(TaggedReader, Int32AcceptsNarrowerForms) {
  for (std::int64_t value : {0LL, 5LL, 300LL, 70000LL}) {
    TaggedWriter w;
    w.WriteInt(2, value);
    std::int32_t got = -7;
    TaggedReader r(w.bytes());
    ASSERT_TRUE(r.ReadInt32(2, &got, true)) << value << ": " << r.error();
    EXPECT_EQ(got, value);
  }
  TaggedWriter wide;
  wide.WriteInt(2, 1LL << 40);
  std::int32_t got = 0;
  TaggedReader r(wide.bytes());
  EXPECT_FALSE(r.ReadInt32(2, &got, true));
  EXPECT_EQ(r.error(), "read 'Int32' type mismatch, tag");
}

// To reach tag 6, the reader must skip every earlier field whole: a struct holding a map and a
// nested struct, a map, a list, a 300-byte byte list, a 300-byte string and an eight-byte integer.
TEST(TaggedReader, SkipsWholeFieldsToFindATag) {
  TaggedWriter w;
  w.BeginStruct(0);
  w.WriteStringMap(1, std::map<std::string, std::string>{{"k", "v"}});
  w.BeginStruct(2);
  w.WriteString(0, "nested");
  w.EndStruct();
  w.EndStruct();
  w.WriteStringMap(1, std::map<std::string, std::string>{{"k", "v"}, {"k2", "v2"}});
  w.BeginList(2, 2);
  w.WriteString(0, "one");
  w.WriteString(0, "two");
  w.WriteBytes(3, std::string(300, '\0'));
  w.WriteString(4, std::string(300, 'y'));
  w.WriteInt(5, 1LL << 40);
  w.WriteInt(6, 77);

  std::int32_t got = 0;
  TaggedReader r(w.bytes());
  ASSERT_TRUE(r.ReadInt32(6, &got, true)) << r.error();
  EXPECT_EQ(got, 77);
  // The position ends exactly at the buffer's end, so each skip consumed its whole field.
  EXPECT_EQ(r.position(), w.bytes().size());
}

// Fields are read in rising tag order. An absent optional field keeps its default (-5) and does
// not consume tag 3. An absent required field stops the reader: later reads fail, and the first
// error text is kept. A tag past the end of the data gives a different text.
TEST(TaggedReader, OptionalFieldKeepsItsDefaultRequiredOneFails) {
  TaggedWriter w;
  w.WriteInt(1, 10);
  w.WriteInt(3, 30);
  TaggedReader r(w.bytes());
  std::int32_t one = 0, two = -5, three = 0;
  EXPECT_TRUE(r.ReadInt32(1, &one, true));
  EXPECT_TRUE(r.ReadInt32(2, &two, false));
  EXPECT_EQ(two, -5);
  EXPECT_TRUE(r.ReadInt32(3, &three, true));
  EXPECT_EQ(three, 30);

  TaggedReader missing(w.bytes());
  EXPECT_TRUE(missing.ReadInt32(1, &one, true));
  EXPECT_FALSE(missing.ReadInt32(2, &two, true));
  EXPECT_EQ(missing.error(), "require field not exist, tag: 2");
  // The reader stays stopped.
  EXPECT_FALSE(missing.ReadInt32(3, &three, false));
  EXPECT_EQ(missing.error(), "require field not exist, tag: 2");

  TaggedReader past_end(w.bytes());
  EXPECT_FALSE(past_end.ReadInt32(9, &one, true));
  EXPECT_EQ(past_end.error(), "tag 9 not found");
}

// ReadStruct gives the callback a reader bounded by the struct's end. So tag 1, written after the
// struct, is not found inside it but is found by the outer reader afterwards.
TEST(TaggedReader, FieldsInsideAStructDoNotLeakOut) {
  TaggedWriter w;
  w.BeginStruct(0);
  w.WriteInt(0, 1);
  w.EndStruct();
  w.WriteInt(1, 2);
  std::int32_t inside = 0, outside = 0;
  TaggedReader r(w.bytes());
  ASSERT_TRUE(r.ReadStruct(0, true, [&](TaggedReader& s) {
    std::int32_t absent = 0;
    // Tag 1 lies after the struct's end: not part of it.
    return s.ReadInt32(0, &inside, true) && s.ReadInt32(1, &absent, false) && absent == 0;
  })) << r.error();
  ASSERT_TRUE(r.ReadInt32(1, &outside, true)) << r.error();
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(outside, 2);
}

// Each damaged input and the text it stops with (cut to 31 characters).
struct ErrorCase {
  const char* what;
  std::string bytes;
  // The read tried on a fresh reader over bytes; for every case it must return false.
  std::function<bool(TaggedReader&)> read;
  std::string error;
};

// Each case covers one kind of damage: a type mismatch, a negative size, a length past the end, a
// type that cannot be skipped, or data cut inside a head or a struct. The exact text is compared,
// and every text must keep within 31 characters, including those that end mid-word.
TEST(TaggedReader, StopsAtTheFirstProblemWithItsText) {
  // One output variable per type, shared by all cases; their values after a failed read are not
  // checked.
  std::int8_t c = 0;
  std::int16_t s = 0;
  std::int32_t i = 0;
  std::int64_t l = 0;
  std::string text;
  std::map<std::string, std::string> map;
  const ErrorCase cases[] = {
      {"char from short", Bytes({0x01, 0x01, 0x2C}), [&](TaggedReader& r) { return r.ReadInt8(0, &c, true); },
       "read 'Char' type mismatch, tag:"},
      {"short from int", Bytes({0x02, 0, 1, 0, 0}), [&](TaggedReader& r) { return r.ReadInt16(0, &s, true); },
       "read 'Short' type mismatch, tag"},
      {"int64 from string", Bytes({0x06, 0x00}), [&](TaggedReader& r) { return r.ReadInt64(0, &l, true); },
       "read 'Int64' type mismatch, tag"},
      {"string from int", Bytes({0x00, 0x01}), [&](TaggedReader& r) { return r.ReadString(0, &text, true); },
       "read 'string' type mismatch, ta"},
      {"negative long string", Bytes({0x07, 0xFF, 0xFF, 0xFF, 0xFF}),
       [&](TaggedReader& r) { return r.ReadString(0, &text, true); }, "invalid string size, tag: 0, si"},
      {"string past the end", Bytes({0x06, 0x05, 'a'}), [&](TaggedReader& r) { return r.ReadString(0, &text, true); },
       "buffer overflow when peekBuf, o"},
      {"map from list", Bytes({0x09, 0x0C}), [&](TaggedReader& r) { return r.ReadStringMap(0, &map, true); },
       "read 'map' type mismatch, tag: "},
      {"negative map", Bytes({0x08, 0x00, 0xFF}), [&](TaggedReader& r) { return r.ReadStringMap(0, &map, true); },
       "invalid map, tag: 0, size: -1"},
      {"map without a count", Bytes({0x08, 0x16, 0x00}),
       [&](TaggedReader& r) { return r.ReadStringMap(0, &map, true); }, "require field not exist, tag: 0"},
      {"vector from map", Bytes({0x08, 0x0C}),
       [&](TaggedReader& r) { return r.ReadStructList(0, true, [](TaggedReader&) { return true; }); },
       "read 'vector' type mismatch, ta"},
      {"struct from int", Bytes({0x00, 0x01}),
       [&](TaggedReader& r) { return r.ReadStruct(0, true, [](TaggedReader&) { return true; }); },
       "read 'struct' type mismatch, ta"},
      {"bytes from string", Bytes({0x06, 0x00}), [&](TaggedReader& r) { return r.ReadBytes(0, &text, true); },
       "type mismatch, tag: 0, type: 6"},
      {"byte list of shorts", Bytes({0x0D, 0x01, 0x0C}), [&](TaggedReader& r) { return r.ReadBytes(0, &text, true); },
       "type mismatch, tag: 0, type: 13"},
      {"negative byte list", Bytes({0x0D, 0x00, 0x00, 0xFF}),
       [&](TaggedReader& r) { return r.ReadBytes(0, &text, true); }, "invalid size, tag: 0, type: 13,"},
      {"negative list of bytes", Bytes({0x09, 0x00, 0xFF}), [&](TaggedReader& r) { return r.ReadBytes(0, &text, true); },
       "invalid size, tag: 0, type: 9, "},
      {"skipping a type 14", Bytes({0x0E, 0x1C}), [&](TaggedReader& r) { return r.ReadInt32(1, &i, true); },
       "skipField with invalid type, ty"},
      {"skipping a byte list of shorts", Bytes({0x0D, 0x01, 0x1C}),
       [&](TaggedReader& r) { return r.ReadInt32(1, &i, true); }, "skipField with invalid type, ty"},
      {"cut in a two-byte head", Bytes({0xF2}), [&](TaggedReader& r) { return r.ReadInt32(20, &i, true); },
       "buffer overflow when peekBuf, o"},
      {"cut inside a struct", Bytes({0x0A, 0x00, 0x01}), [&](TaggedReader& r) { return r.ReadInt32(1, &i, true); },
       "buffer overflow when peekBuf, o"},
  };
  for (const ErrorCase& c : cases) {
    TaggedReader r(c.bytes);
    EXPECT_FALSE(c.read(r)) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_LE(r.error().size(), 31u) << c.what;
  }
}

// Every byte opens another struct. Any read that follows them must give up with an error at some
// depth instead of recursing 100000 levels.
TEST(TaggedReader, DeepNestingIsRefusedNotFollowed) {
  // 100000 nested struct heads: following them down would exhaust the stack.
  std::string bytes(100000, static_cast<char>(0x0A));
  std::int32_t value = 0;
  TaggedReader r(bytes);
  EXPECT_FALSE(r.ReadInt32(1, &value, true));
  EXPECT_FALSE(r.error().empty());
}

// Reading the map fails with "tag 0 not found" rather than a size error. Skipping the map to look
// for tag 1 must also fail once the six bytes run out.
TEST(TaggedReader, HugeCountsEndAtTheBufferNotInMemory) {
  // A map that claims two billion entries but holds none.
  const std::string bytes = Bytes({0x08, 0x02, 0x7F, 0xFF, 0xFF, 0xFF});
  std::map<std::string, std::string> map;
  TaggedReader r(bytes);
  EXPECT_FALSE(r.ReadStringMap(0, &map, true));
  EXPECT_EQ(r.error(), "tag 0 not found");
  TaggedReader skipping(bytes);
  std::int32_t value = 0;
  EXPECT_FALSE(skipping.ReadInt32(1, &value, true));
}

}  // namespace
}  // namespace brevox
