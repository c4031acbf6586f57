#pragma once
// An LZMA2 stream is a run of chunks, each with a small header giving its sizes. A chunk
// that resets the dictionary and sets new properties starts a part that decodes without
// anything before it; multi-threaded encoders start every block that way. Cutting the
// stream there gives units that separate threads can decode at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel_archive::lzma2 {

struct Unit {
  uint64_t packed_offset = 0;  // in the file
  uint64_t packed_size = 0;
  uint64_t unpacked_offset = 0;  // in the stream's output
  uint64_t unpacked_size = 0;
};

// Reads the chunk headers of the stream at [offset, offset + size) of fd and cuts it into
// units of about min_unit_size unpacked bytes or more, each starting afresh. nullopt when
// the headers do not describe a well-formed stream of that length.
std::optional<std::vector<Unit>> SplitIntoUnits(int fd, uint64_t offset, uint64_t size,
                                                uint64_t min_unit_size);

// Receives the output of a unit in order: bytes and where they start in the stream's
// output. Returns false to stop decoding.
using OutputSink = std::function<bool(const uint8_t* data, size_t size, uint64_t offset)>;

// Decodes one unit with a fresh decoder. Returns an empty text on success, else what went
// wrong (damaged data, a short or long result, a read error, or a stop by the sink).
std::string DecodeUnit(int fd, const Unit& unit, uint32_t dictionary_size,
                       const OutputSink& sink);

// The dictionary a decoder needs for output_size bytes that start with an empty
// dictionary: the declared size, but never more than the output (nor below liblzma's floor).
uint32_t DecoderDictionary(uint64_t declared, uint64_t output_size);

// The dictionary size an LZMA2 property byte stands for; nullopt for invalid bytes.
std::optional<uint32_t> DictionarySize(uint8_t property);

}  // namespace vantrel_archive::lzma2
