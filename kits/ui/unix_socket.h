#pragma once
// Small helpers over Unix stream sockets for the automation channel. Paths longer than
// sun_path are reached through /proc/self/fd/<folder fd>/<name>.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace ui::net {

using Fd = platform::UniqueFd;

// A listening socket at `path` (an old socket file there is replaced), non-blocking.
Fd Listen(const std::filesystem::path& path, std::string* error);
// A connected socket, or an invalid Fd with *error (and *refused set when nobody
// listens at an existing socket file).
Fd Connect(const std::filesystem::path& path, std::chrono::milliseconds timeout, std::string* error,
           bool* refused = nullptr);

// Reads up to a line feed (not returned), at most `limit` bytes; false on time-out,
// error, end of stream or a line too long.
bool ReadLine(int fd, std::string& line, std::size_t limit, std::chrono::steady_clock::time_point deadline);
// Reads exactly `size` bytes (ReadLine never reads past its line feed).
bool ReadExact(int fd, std::vector<std::uint8_t>& out, std::size_t size,
               std::chrono::steady_clock::time_point deadline);
bool WriteAll(int fd, const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

// The peer's user id, when the kernel tells it.
bool PeerUid(int fd, unsigned& uid);

}  // namespace ui::net
