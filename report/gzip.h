#pragma once
// gzip for report packages: deflate at the default level with the gzip wrapper, and the
// reverse.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevox {

// Deflate (default level, window bits 15, memory level 8, default strategy) with the gzip
// wrapper, in one pass; nullopt when zlib fails.
std::optional<std::string> GzipCompress(std::string_view data);

// Inflates one gzip stream; bytes after the end of the stream are ignored. nullopt when the
// stream is damaged, ends early or inflates to more than `max_size` bytes.
std::optional<std::string> Gunzip(std::string_view data, std::size_t max_size);

}  // namespace brevox
