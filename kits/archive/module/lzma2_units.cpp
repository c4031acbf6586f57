#include "kits/archive/module/lzma2_units.h"

#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "kits/archive/module/read_at.h"

namespace vantrel_archive::lzma2 {

namespace {

constexpr size_t kInputBufferSize = size_t{1} << 20;
constexpr size_t kOutputBufferSize = size_t{1} << 20;
constexpr size_t kHeaderWindowSize = size_t{64} << 10;

struct Cut {
  uint64_t packed = 0;    // in the stream
  uint64_t unpacked = 0;  // in the output
};

struct DecoderEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

}  // namespace

uint32_t DecoderDictionary(uint64_t declared, uint64_t output_size) {
  // Nothing refers further back than the output's own length.
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(std::min(declared, output_size), LZMA_DICT_SIZE_MIN, UINT32_MAX));
}

std::optional<uint32_t> DictionarySize(uint8_t property) {
  if (property > 40) return std::nullopt;
  if (property == 40) return UINT32_MAX;
  return (uint32_t{2} | (property & 1u)) << (property / 2 + 11);
}

std::optional<std::vector<Unit>> SplitIntoUnits(int fd, uint64_t offset, uint64_t size,
                                                uint64_t min_unit_size) {
  std::vector<Unit> units;
  // Cuts are taken in order as they are confirmed; one closer than min_unit_size to the
  // start of the current unit is passed over, so a stream of tiny chunks costs no memory.
  auto take = [&](const Cut& cut) {
    if (units.empty() || cut.unpacked - units.back().unpacked_offset >= min_unit_size)
      units.push_back(Unit{offset + cut.packed, 0, cut.unpacked, 0});
  };
  // An uncompressed chunk that resets the dictionary is a cut only when the next LZMA
  // chunk brings its own properties; until that is known it waits here.
  std::optional<Cut> pending;
  // Chunk headers are read through a window, not one read per chunk.
  std::vector<uint8_t> window(kHeaderWindowSize);
  uint64_t window_start = 0;
  size_t window_size = 0;
  uint64_t position = 0;
  uint64_t unpacked = 0;
  while (position < size) {
    const size_t header_size = static_cast<size_t>(std::min<uint64_t>(6, size - position));
    if (position < window_start || position + header_size > window_start + window_size) {
      window_start = position;
      window_size = static_cast<size_t>(std::min<uint64_t>(window.size(), size - position));
      if (!ReadAt(fd, offset + window_start, window.data(), window_size)) return std::nullopt;
    }
    const uint8_t* header = window.data() + (position - window_start);
    const uint8_t control = header[0];
    if (control == 0x00) {  // end of stream: must be the last byte
      if (position + 1 != size) return std::nullopt;
      position += 1;
      break;
    }
    uint64_t chunk_size = 0;
    uint64_t chunk_unpacked = 0;
    if (control == 0x01 || control == 0x02) {
      if (header_size < 3) return std::nullopt;
      chunk_unpacked = ((uint64_t{header[1]} << 8) | header[2]) + 1;
      chunk_size = 3 + chunk_unpacked;
      if (control == 0x01) {
        if (pending) take(*pending);
        pending = Cut{position, unpacked};
      } else if (position == 0) {
        return std::nullopt;  // the first chunk must reset the dictionary
      }
    } else if (control >= 0x80) {
      const unsigned reset = (control >> 5) & 3u;
      const bool has_properties = reset >= 2;
      if (header_size < (has_properties ? 6u : 5u)) return std::nullopt;
      chunk_unpacked =
          ((uint64_t{control & 0x1Fu} << 16) | (uint64_t{header[1]} << 8) | header[2]) + 1;
      const uint64_t packed = ((uint64_t{header[3]} << 8) | header[4]) + 1;
      chunk_size = (has_properties ? 6 : 5) + packed;
      if (pending) {
        if (has_properties) take(*pending);
        pending.reset();
      }
      if (reset == 3) {
        take(Cut{position, unpacked});
      } else if (position == 0) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;  // 0x03..0x7F are not chunk headers
    }
    if (chunk_size > size - position) return std::nullopt;
    position += chunk_size;
    unpacked += chunk_unpacked;
  }
  if (pending) take(*pending);
  if (units.empty() || units.front().packed_offset != offset) return std::nullopt;

  // Each unit runs to where the next one starts.
  for (size_t i = 0; i < units.size(); ++i) {
    const bool last = i + 1 == units.size();
    const uint64_t next_packed = last ? offset + size : units[i + 1].packed_offset;
    const uint64_t next_unpacked = last ? unpacked : units[i + 1].unpacked_offset;
    units[i].packed_size = next_packed - units[i].packed_offset;
    units[i].unpacked_size = next_unpacked - units[i].unpacked_offset;
  }
  return units;
}

std::string DecodeUnit(int fd, const Unit& unit, uint32_t dictionary_size,
                       const OutputSink& sink) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 0)) return "cannot set up the LZMA2 decoder";
  // A unit starts with an empty dictionary.
  options.dict_size = DecoderDictionary(dictionary_size, unit.unpacked_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return "cannot set up the LZMA2 decoder";
  std::unique_ptr<lzma_stream, DecoderEnd> owner(&stream);

  std::unique_ptr<uint8_t[]> input(new uint8_t[kInputBufferSize]);
  std::unique_ptr<uint8_t[]> output(new uint8_t[kOutputBufferSize]);
  uint64_t read = 0;
  uint64_t produced = 0;
  for (;;) {
    if (stream.avail_in == 0 && read < unit.packed_size) {
      const size_t piece =
          static_cast<size_t>(std::min<uint64_t>(kInputBufferSize, unit.packed_size - read));
      if (!ReadAt(fd, unit.packed_offset + read, input.get(), piece))
        return errno != 0 ? "cannot read the archive: " + std::generic_category().message(errno)
                          : std::string("the archive ends early");
      read += piece;
      stream.next_in = input.get();
      stream.avail_in = piece;
    }
    stream.next_out = output.get();
    stream.avail_out = kOutputBufferSize;
    const lzma_ret ret = lzma_code(&stream, LZMA_RUN);
    const size_t got = kOutputBufferSize - stream.avail_out;
    if (got > 0) {
      if (got > unit.unpacked_size - produced) return "the data is longer than its headers say";
      if (!sink(output.get(), got, unit.unpacked_offset + produced)) return "stopped";
      produced += got;
    }
    const bool input_done = stream.avail_in == 0 && read == unit.packed_size;
    if (ret == LZMA_STREAM_END) {
      if (!input_done || produced != unit.unpacked_size) return "the data is damaged";
      return {};
    }
    if (ret == LZMA_MEM_ERROR) return "out of memory";
    if (ret != LZMA_OK) return "the data is damaged";
    // With room left in the output and no input left, the decoder has given all it has.
    if (input_done && stream.avail_out > 0) {
      if (produced != unit.unpacked_size) return "the data is damaged or cut short";
      return {};
    }
  }
}

}  // namespace vantrel_archive::lzma2
