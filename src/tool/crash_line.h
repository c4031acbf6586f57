#pragma once
// The crash line of the installer log, formatted without allocating, locking or calling
// anything a signal handler may not call: it is written from the handler of a fatal
// signal, where the log's own queue cannot be used.

#include <cstddef>
#include <cstdint>

namespace tool {

struct CrashLineFields {
  std::int64_t epoch_ms = 0;           // wall clock, milliseconds since 1970 (UTC)
  std::int64_t utc_offset_seconds = 0;  // local time minus UTC
  std::uint64_t thread_id = 0;
  std::uint64_t process_id = 0;
  std::uint32_t code = 0;
  std::uintptr_t address = 0;
};

// "[MM-DD HH:MM:SS.mmm] [<tid>.<pid>][ExceptionHandler]: Crash!!!, exception code: <code>,
// exception address: 0x<hex>" and a line feed, as the log writes its lines. The length
// written (cut to fit, never past `size`).
std::size_t FormatCrashLine(const CrashLineFields& fields, char* out, std::size_t size);

}  // namespace tool
