/*
 * Compresses a whole buffer in one deflate call and inflates in fixed chunks until the stream
 * ends, with zlib's window bits set for the gzip wrapper.
 */
#include "report/gzip.h"

#include <zlib.h>

#include <climits>

namespace brevox {
namespace {

// Adding 16 to the 15-bit window makes zlib write and expect the gzip header and trailer instead
// of the zlib ones.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

std::optional<std::string> GzipCompress(std::string_view data) {
  // Keeps the input, and the output sized from its bound, within zlib's unsigned int counters.
  if (data.size() > UINT_MAX / 2) return std::nullopt;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // deflateBound leaves out the gzip wrapper's 18 bytes.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 18, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The buffer holds the whole bound, so a single Z_FINISH call must end the stream; anything
  // short of Z_STREAM_END is a failure.
  const int rc = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> Gunzip(std::string_view data, std::size_t max_size) {
  // avail_in is an unsigned int, so larger input could not be handed over in one piece.
  if (data.size() > UINT_MAX) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    // The limit is checked before appending, so the result never exceeds max_size; example:
    // max_size 10000 fails on the first full 16384-byte chunk.
    if (out.size() + produced > max_size) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.append(chunk, produced);
    // Input used up before the end of the stream: it was cut short.
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) rc = Z_BUF_ERROR;
  }
  inflateEnd(&stream);
  // Only a stream that reached its end succeeds; a size overrun or a cut-short stream both leave
  // the loop with another code.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace brevox
