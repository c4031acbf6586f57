// The LZMA2 splitter over chunk headers written by hand, and the unit decoder over streams
// from liblzma: units must tile the stream, start only where a fresh decoder can, and
// decode alone to exactly their share of the data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kits/archive/module/lzma2_units.h"
#include "sevenzip_writer.h"
#include "test_data.h"
#include "tests/support/temp_folder.h"

namespace {

using archive_units::EncodeLzma2;
using archive_units::Noise;
using archive_units::OpenFile;
using archive_units::Text;
using vantrel_archive::lzma2::DecodeUnit;
using vantrel_archive::lzma2::DictionarySize;
using vantrel_archive::lzma2::SplitIntoUnits;
using vantrel_archive::lzma2::Unit;
using ::testing::HasSubstr;

using UnitFields = std::array<uint64_t, 4>;  // packed offset and size, unpacked offset and size

// Flattens units into arrays so that `EXPECT_EQ` can compare whole lists and print both sides on a
// mismatch.
std::vector<UnitFields> Fields(const std::vector<Unit>& units) {
  std::vector<UnitFields> fields;
  for (const Unit& u : units) fields.push_back({u.packed_offset, u.packed_size, u.unpacked_offset, u.unpacked_size});
  return fields;
}

// One chunk of a stream written by hand. The splitter reads headers only, so the payload
// is filler.
struct Chunk {
  // `bytes` holds the whole encoded chunk, header included. `unpacked` is what the chunk claims to
  // decode to, and the expected unit offsets are summed from it.
  std::string bytes;
  uint64_t unpacked = 0;
};

// These values are the two-bit reset field placed at bits 5 and 6 of an LZMA chunk's control byte.
// 3 resets the dictionary as well as the state and properties.
enum Reset : unsigned { kNone = 0, kState = 1, kProperties = 2, kDictionary = 3 };

// Builds an LZMA chunk header with the top bit set. The low 5 bits of the control byte and the
// next two bytes hold unpacked−1; two more bytes hold packed−1. For 1000/40 that is 0x80|reset<<5,
// 0x03, 0xE7, 0x00, 0x27, then the properties byte if any, then 40 filler bytes: 45 or 46 bytes in
// all. With 21 bits the largest chunk is 2 MiB.
Chunk Lzma(Reset reset, uint32_t unpacked = 1000, uint32_t packed = 40) {
  Chunk chunk{{}, unpacked};
  chunk.bytes += static_cast<char>(0x80 | (reset << 5) | ((unpacked - 1) >> 16));
  chunk.bytes += static_cast<char>(((unpacked - 1) >> 8) & 0xFF);
  chunk.bytes += static_cast<char>((unpacked - 1) & 0xFF);
  chunk.bytes += static_cast<char>((packed - 1) >> 8);
  chunk.bytes += static_cast<char>((packed - 1) & 0xFF);
  if (reset >= kProperties) chunk.bytes += '\x5D';  // lc 3, lp 0, pb 2
  chunk.bytes.append(packed, 'x');
  return chunk;
}

// Builds an uncompressed chunk. Control 0x01 resets the dictionary and 0x02 keeps it, then comes
// the 16-bit size−1, then `size` raw bytes. For 300 the header is 0x01 or 0x02, 0x01, 0x2B.
Chunk Copy(bool reset_dictionary, uint32_t size = 300) {
  Chunk chunk{{}, size};
  chunk.bytes += static_cast<char>(reset_dictionary ? 0x01 : 0x02);
  chunk.bytes += static_cast<char>((size - 1) >> 8);
  chunk.bytes += static_cast<char>((size - 1) & 0xFF);
  chunk.bytes.append(size, 'c');
  return chunk;
}

// `End` is the single zero byte that closes an LZMA2 stream. `Raw` adds arbitrary bytes that count
// for no unpacked data.
Chunk End() { return {std::string(1, '\0'), 0}; }
Chunk Raw(std::string bytes) { return {std::move(bytes), 0}; }

struct SplitCase {
  const char* label;
  std::vector<Chunk> chunks;
  uint64_t min_unit_size;
  // `cuts` holds indices into `chunks`. For example, {0, 2} means one unit covers chunks 0–1 and a
  // second starts at chunk 2.
  std::optional<std::vector<size_t>> cuts;  // chunks that start a unit; nullopt: refused
  size_t trim = 0;                          // bytes cut off the end of the stream
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }
};

class Split : public ::testing::TestWithParam<SplitCase> {};

// The stream sits between bytes that would read as chunk headers, so a read outside its
// range shows.
TEST_P(Split, CutsWhereAFreshDecoderCanStart) {
  const SplitCase& c = GetParam();
  const std::string before(7, '\xE0');
  // These three bytes have the form `Copy(true, 5)` writes, and "after" is exactly 5 bytes. A read
  // past the stream therefore finds a well-formed chunk and could go unnoticed, unless the
  // splitter keeps to its given length.
  const std::string after = "\x01\x00\x04" "after";
  std::string stream;
  for (const Chunk& chunk : c.chunks) stream += chunk.bytes;
  // `trim` cuts the last bytes so that the final chunk's payload runs past the end of the stream.
  stream.resize(stream.size() - c.trim);

  support::TempFolder folder("lzma2-split");
  OpenFile file(folder / "stream", before + stream + after);
  // Takes the file, the stream's start offset and length within it, and the smallest unpacked size
  // a unit may have before a new one can start.
  const auto units = SplitIntoUnits(file.fd(), before.size(), stream.size(), c.min_unit_size);
  if (!c.cuts) {
    EXPECT_FALSE(units.has_value()) << "accepted as " << units->size() << " units";
    return;
  }
  ASSERT_TRUE(units.has_value());

  std::vector<uint64_t> packed_at;
  std::vector<uint64_t> unpacked_at;
  // Packed offsets are counted from the start of the file, not of the stream, so expectations
  // start at `before.size()`.
  uint64_t packed = before.size();
  uint64_t unpacked = 0;
  for (const Chunk& chunk : c.chunks) {
    packed_at.push_back(packed);
    unpacked_at.push_back(unpacked);
    packed += chunk.bytes.size();
    unpacked += chunk.unpacked;
  }
  std::vector<UnitFields> expected;
  for (size_t i = 0; i < c.cuts->size(); ++i) {
    const size_t first = (*c.cuts)[i];
    const bool last = i + 1 == c.cuts->size();
    // The last unit runs to the end of the stream, end marker included. In `FiveBlocks` with cuts
    // {0, 2, 4}, chunks are 46, 45, 46, 45, 46 and 1 bytes, so the last unit starts at 7+182=189,
    // ends at 7+229=236, and is 47 bytes long with unpacked range 4000–5000.
    const uint64_t packed_end = last ? before.size() + stream.size() : packed_at[(*c.cuts)[i + 1]];
    const uint64_t unpacked_end = last ? unpacked : unpacked_at[(*c.cuts)[i + 1]];
    expected.push_back({packed_at[first], packed_end - packed_at[first], unpacked_at[first],
                        unpacked_end - unpacked_at[first]});
  }
  EXPECT_EQ(Fields(*units), expected);
}

// Six chunks of 1000 unpacked bytes each, with dictionary resets at chunks 0, 2 and 4, followed by
// the end marker.
std::vector<Chunk> FiveBlocks() {
  return {Lzma(kDictionary), Lzma(kNone), Lzma(kDictionary), Lzma(kState), Lzma(kDictionary), End()};
}

// Worked minimums for `FiveBlocks`. At 2500, chunks 0–1 give only 2000, so the reset at chunk 2 is
// skipped and the next cut is at 4. At 2000, chunks 0–1 reach the minimum exactly, so chunk 2
// cuts.
INSTANTIATE_TEST_SUITE_P(
    Streams, Split,
    ::testing::Values(
        SplitCase{"dictionary_resets_start_units", FiveBlocks(), 1, {{0, 2, 4}}},
        SplitCase{"small_units_merge_up_to_the_minimum", FiveBlocks(), 2500, {{0, 4}}},
        SplitCase{"unit_reaching_the_minimum_exactly_ends_there", FiveBlocks(), 2000, {{0, 2, 4}}},
        SplitCase{"minimum_beyond_the_stream_gives_one_unit", FiveBlocks(), uint64_t{1} << 40, {{0}}},
        SplitCase{"state_and_property_resets_are_no_cut",
                  {Lzma(kDictionary), Lzma(kState), Lzma(kProperties), Lzma(kNone), End()}, 1, {{0}}},
        SplitCase{"uncompressed_chunk_before_new_properties_is_a_cut",
                  {Lzma(kDictionary), Copy(true), Copy(false), Lzma(kProperties), End()}, 1, {{0, 1}}},
        SplitCase{"uncompressed_chunk_before_old_properties_is_no_cut",
                  {Lzma(kDictionary), Copy(true), Lzma(kState), End()}, 1, {{0}}},
        SplitCase{"uncompressed_chunk_at_the_end_is_a_cut",
                  {Lzma(kDictionary), Copy(true), Copy(false), End()}, 1, {{0, 1}}},
        SplitCase{"uncompressed_chunks_in_a_row", {Copy(true), Copy(true), Lzma(kProperties), End()}, 1, {{0, 1}}},
        SplitCase{"dictionary_reset_after_an_uncompressed_chunk",
                  {Lzma(kDictionary), Copy(true), Lzma(kDictionary), End()}, 1, {{0, 1, 2}}},
        SplitCase{"no_end_marker", {Lzma(kDictionary), Lzma(kNone), Lzma(kDictionary)}, 1, {{0, 2}}},
        SplitCase{"chunks_of_up_to_2_MiB",
                  {Lzma(kDictionary, 2 << 20), Lzma(kDictionary, 0x1ABCDF), Lzma(kDictionary, 1), End()},
                  1, {{0, 1, 2}}},
        SplitCase{"first_chunk_uncompressed_keeping_the_dictionary",
                  {Copy(false), Lzma(kDictionary), End()}, 1, std::nullopt},
        SplitCase{"first_chunk_new_properties_only", {Lzma(kProperties), End()}, 1, std::nullopt},
        SplitCase{"first_chunk_state_reset_only", {Lzma(kState), End()}, 1, std::nullopt},
        SplitCase{"first_chunk_resets_nothing", {Lzma(kNone), End()}, 1, std::nullopt},
        SplitCase{"control_byte_0x03", {Lzma(kDictionary), Raw("\x03\x00\x00"), End()}, 1, std::nullopt},
        SplitCase{"control_byte_0x7F", {Lzma(kDictionary), Raw("\x7F\x00\x00"), End()}, 1, std::nullopt},
        SplitCase{"lzma_chunk_running_past_the_end", {Lzma(kDictionary), Lzma(kNone)}, 1, std::nullopt, 1},
        SplitCase{"uncompressed_chunk_running_past_the_end", {Lzma(kDictionary), Copy(false)}, 1, std::nullopt, 1},
        SplitCase{"stream_ending_inside_a_chunk_header", {Lzma(kDictionary), Raw("\x80\x00\x10")}, 1, std::nullopt},
        SplitCase{"stream_ending_before_the_properties_byte",
                  {Lzma(kDictionary), Raw(std::string("\xC0\x00\x10\x00\x05", 5))}, 1, std::nullopt},
        SplitCase{"byte_after_the_end_marker", {Lzma(kDictionary), End(), Raw(std::string(1, '\0'))}, 1,
                  std::nullopt},
        SplitCase{"chunk_after_the_end_marker", {Lzma(kDictionary), End(), Lzma(kDictionary)}, 1,
                  std::nullopt}));

// Collects what DecodeUnit hands out and notes any piece out of order or beyond the unit.
struct Collected {
  // Holds a reference to `unit`, so it must not outlive the unit it was built for.
  explicit Collected(const Unit& unit) : unit(unit) {}

  vantrel_archive::lzma2::OutputSink Sink() {
    return [this](const uint8_t* data, size_t size, uint64_t offset) {
      // The sink is given absolute unpacked offsets. For a unit at 60000 that has already
      // collected 1000 bytes, the next piece must be at 61000.
      if (offset != unit.unpacked_offset + bytes.size()) out_of_order = true;
      bytes.append(reinterpret_cast<const char*>(data), size);
      // Returning true lets the decoder continue.
      return true;
    };
  }

  const Unit& unit;
  std::string bytes;
  bool out_of_order = false;
};

struct DecodeCase {
  const char* label;
  std::function<std::string()> data;
  // `block_size` is passed to `EncodeLzma2`, and `units` is the count the splitter must produce
  // for the given minimum.
  size_t block_size;
  uint64_t min_unit_size;
  size_t units;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, EachUnitAloneGivesItsShareOfTheData) {
  const DecodeCase& c = GetParam();
  const std::string data = c.data();
  const std::string stream = EncodeLzma2(data, c.block_size);
  support::TempFolder folder("lzma2-decode");
  // The four bytes of "head" come before the stream, which is why the splitter is given offset 4.
  OpenFile file(folder / "stream", "head" + stream);
  const auto units = SplitIntoUnits(file.fd(), 4, stream.size(), c.min_unit_size);
  ASSERT_TRUE(units.has_value());
  ASSERT_EQ(units->size(), c.units);

  // Last first: no unit may lean on one decoded before it.
  for (auto it = units->rbegin(); it != units->rend(); ++it) {
    Collected out(*it);
    EXPECT_EQ(DecodeUnit(file.fd(), *it, archive_units::DictionaryFor(8), out.Sink()), "")
        << "unit at " << it->unpacked_offset;
    EXPECT_FALSE(out.out_of_order);
    EXPECT_TRUE(out.bytes == data.substr(it->unpacked_offset, it->unpacked_size))
        << "unit at " << it->unpacked_offset << " decodes to other bytes";
  }
}

std::string Mixed() {
  // 250000 bytes in all, alternating compressible text with noise, so that blocks differ in how
  // they start.
  return Text(60000, 1) + Noise(30000, 2) + Text(50000, 3) + Noise(70000, 4) + Text(40000, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Decode,
    ::testing::Values(
        // Blocks of noise start with an uncompressed chunk, the others with new properties.
        DecodeCase{"text_and_noise_in_small_blocks", Mixed, 50000, 1, 5},
        DecodeCase{"blocks_merged_into_larger_units", Mixed, 50000, 120000, 2},
        DecodeCase{"blocks_larger_than_the_decoder_buffers",
                   [] { return Noise(1536 << 10, 6) + Text(1536 << 10, 7); }, 1536 << 10, 1, 2}));

// Three units: text, noise (two uncompressed chunks), text.
class DamagedUnit : public ::testing::Test {
 protected:
  // 300000 bytes encoded in blocks of 100000, expected to split into one unit per block.
  void SetUp() override {
    data_ = Text(100000, 1) + Noise(100000, 2) + Text(100000, 3);
    bytes_ = EncodeLzma2(data_, 100000);
    const std::optional<std::vector<Unit>> units = Write(bytes_);
    ASSERT_TRUE(units.has_value());
    ASSERT_EQ(units->size(), 3u);
    units_ = *units;
  }

  // The previous `OpenFile` is destroyed before the new one is made. A minimum of 1 makes every
  // possible cut a unit.
  std::optional<std::vector<Unit>> Write(const std::string& bytes) {
    file_.reset();
    file_.emplace(folder_ / "stream", bytes);
    return SplitIntoUnits(file_->fd(), 0, bytes.size(), 1);
  }

  // Decodes, checking that whatever comes out stays in order and inside the unit.
  std::string DecodeChecked(const Unit& unit) {
    Collected out(unit);
    // Earlier calls often leave errno set; no error text may come from that.
    errno = EACCES;
    const std::string error = DecodeUnit(file_->fd(), unit, archive_units::DictionaryFor(8), out.Sink());
    EXPECT_FALSE(out.out_of_order);
    // Damage may stop the output early, but it must never exceed the unit's share.
    EXPECT_LE(out.bytes.size(), unit.unpacked_size);
    return error;
  }

  support::TempFolder folder_{"lzma2-damage"};
  std::optional<OpenFile> file_;
  std::string data_;
  std::string bytes_;
  std::vector<Unit> units_;
};

struct Damage {
  const char* label;
  // Changes the stream's bytes and picks the unit to decode.
  std::function<Unit(std::string& bytes, const std::vector<Unit>& units)> apply;
  const char* error;
  friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }
};

class DamagedUnits : public DamagedUnit, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedUnits, GiveAnErrorText) {
  // Works on a copy so that `bytes_` stays intact. `units_` still describes the undamaged stream,
  // which is what every damage case starts from.
  std::string bytes = bytes_;
  const Unit unit = GetParam().apply(bytes, units_);
  file_.reset();
  file_.emplace(folder_ / "damaged", bytes);
  EXPECT_THAT(DecodeChecked(unit), HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedUnits,
    ::testing::Values(
        Damage{"range_coder_not_starting_at_zero",
               [](std::string& bytes, const std::vector<Unit>& units) {
                 // After the control byte, sizes and properties comes the range coder's
                 // first byte, always zero.
                 bytes[units[0].packed_offset + 6] = '\xFF';
                 return units[0];
               },
               "damaged"},
        Damage{"end_marker_turned_into_a_bad_control_byte",
               [](std::string& bytes, const std::vector<Unit>& units) {
                 // The last byte is the end marker. 0x03 is a control byte the splitter refuses,
                 // and the last unit is the one that contains it.
                 bytes.back() = '\x03';
                 return units[2];
               },
               "damaged"},
        Damage{"unit_starting_at_a_chunk_that_keeps_the_dictionary",
               [](std::string& bytes, const std::vector<Unit>& units) {
                 // The noise unit: an uncompressed chunk resetting the dictionary, then one
                 // keeping it.
                 Unit unit = units[1];
                 EXPECT_EQ(bytes[unit.packed_offset], '\x01');
                 // Reads the 16-bit size field that follows the uncompressed chunk's control byte
                 // and adds 1, as `Copy` encodes it. For example, a field of 0xFFFF gives 65536.
                 const uint64_t first = 1 + ((uint64_t{static_cast<uint8_t>(bytes[unit.packed_offset + 1])} << 8) |
                                             static_cast<uint8_t>(bytes[unit.packed_offset + 2]));
                 // Skips that chunk's 3-byte header and its payload, so the unit now starts at a
                 // chunk that relies on a dictionary it never saw.
                 unit.packed_offset += 3 + first;
                 unit.packed_size -= 3 + first;
                 unit.unpacked_offset += first;
                 unit.unpacked_size -= first;
                 EXPECT_EQ(bytes[unit.packed_offset], '\x02');
                 return unit;
               },
               "damaged"},
        Damage{"unit_given_half_its_bytes",
               [](std::string&, const std::vector<Unit>& units) {
                 Unit unit = units[0];
                 // The unit keeps its unpacked size but gets only half the packed bytes it needs.
                 unit.packed_size /= 2;
                 return unit;
               },
               "cut short"},
        Damage{"headers_promising_a_byte_more",
               [](std::string&, const std::vector<Unit>& units) {
                 Unit unit = units[0];
                 unit.unpacked_size += 1;
                 return unit;
               },
               "cut short"},
        Damage{"last_unit_promising_a_byte_more",
               [](std::string&, const std::vector<Unit>& units) {
                 Unit unit = units[2];
                 // Same change as the earlier case, but on the last unit, whose stream ends with
                 // the end marker; the expected text differs accordingly.
                 unit.unpacked_size += 1;
                 return unit;
               },
               "damaged"},
        Damage{"headers_promising_a_byte_less",
               [](std::string&, const std::vector<Unit>& units) {
                 Unit unit = units[0];
                 // Decoding produces one byte more than the unit says it should.
                 unit.unpacked_size -= 1;
                 return unit;
               },
               "longer than its headers say"},
        Damage{"unit_reaching_past_the_end_of_the_file",
               [](std::string&, const std::vector<Unit>& units) {
                 Unit unit = units[2];
                 // The packed range now extends past the end of the file.
                 unit.packed_size += 1000;
                 return unit;
               },
               "the archive ends early"}));

// The sink refuses its first piece. The decoder must make no further call and report that it
// stopped.
TEST_F(DamagedUnit, SinkReturningFalseStopsTheDecoder) {
  const std::string data = Text(3 << 20, 9);
  const std::string stream = EncodeLzma2(data);
  const auto units = Write(stream);
  ASSERT_TRUE(units.has_value());
  ASSERT_EQ(units->size(), 1u);
  int calls = 0;
  const std::string error = DecodeUnit(file_->fd(), units->front(), archive_units::DictionaryFor(8),
                                       [&](const uint8_t*, size_t, uint64_t) {
                                         ++calls;
                                         return false;
                                       });
  EXPECT_THAT(error, HasSubstr("stopped"));
  EXPECT_EQ(calls, 1);
}

TEST(DictionarySize, FollowsTheLzma2PropertyByte) {
  const struct {
    uint8_t property;
    std::optional<uint32_t> size;
  } cases[] = {
      {0, 4u << 10},  {1, 6u << 10},        {8, 64u << 10},         {18, 2u << 20},
      {39, 3u << 30}, {40, UINT32_MAX},     {41, std::nullopt},     {255, std::nullopt},
  };
  // Below 40 the size is (2 | (p & 1)) << (p / 2 + 11), so 18 gives 2 << 20 and 39 gives 3 << 30.
  // 40 is capped at `UINT32_MAX`, and any larger byte is invalid.
  for (const auto& c : cases) EXPECT_EQ(DictionarySize(c.property), c.size) << int{c.property};
}

}  // namespace
