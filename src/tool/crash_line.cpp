/*
 * Renders the crash line into a caller's buffer using integer arithmetic only. FormatCrashLine
 * shifts the UTC time by the stored offset and splits it into a day count and a time of day. It
 * takes the month and day from MonthDay and emits each field through Writer, which bounds every
 * write by the buffer size.
 */
#include "tool/crash_line.h"

namespace tool {

namespace {

class Writer {
 public:
  Writer(char* out, std::size_t size) : out_(out), size_(size) {}

  void Text(const char* text) {
    for (; *text != '\0'; ++text) Char(*text);
  }
  void Char(char c) {
    // Characters past size are dropped without notice and no terminating NUL is written; length()
    // counts only what fit.
    if (length_ < size_) out_[length_++] = c;
  }
  void Unsigned(std::uint64_t value, int min_digits = 1) {
    // Twenty digits hold the largest uint64 value. Digits come out lowest first and are emitted in
    // reverse after zero padding up to min_digits, so 7 with 2 gives "07".
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = count; i < min_digits; ++i) Char('0');
    while (count > 0) Char(digits[--count]);
  }
  void Hex(std::uint64_t value) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (count > 0) Char(digits[--count]);
  }
  std::size_t length() const { return length_; }

 private:
  char* out_;
  std::size_t size_;
  std::size_t length_ = 0;
};

// Month and day of a day count since 1970-01-01 (proleptic Gregorian calendar).
void MonthDay(std::int64_t days, unsigned& month, unsigned& day) {
  // Worked example: days 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, so day 1
  // and month 1. For a negative z the subtraction makes the division round down.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
}

}  // namespace

std::size_t FormatCrashLine(const CrashLineFields& fields, char* out, std::size_t size) {
  const std::int64_t local_ms = fields.epoch_ms + fields.utc_offset_seconds * 1000;
  std::int64_t seconds = local_ms / 1000;
  std::int64_t ms = local_ms % 1000;
  // Division truncates toward zero, so negative remainders are folded back. A local_ms of -1 gives
  // second -1 and ms 999, then day -1 at 23:59:59.999.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  unsigned month = 1;
  unsigned day = 1;
  MonthDay(days, month, day);

  Writer w(out, size);
  w.Char('[');
  w.Unsigned(month, 2);
  w.Char('-');
  w.Unsigned(day, 2);
  w.Char(' ');
  w.Unsigned(static_cast<std::uint64_t>(in_day / 3600), 2);
  w.Char(':');
  w.Unsigned(static_cast<std::uint64_t>(in_day / 60 % 60), 2);
  w.Char(':');
  w.Unsigned(static_cast<std::uint64_t>(in_day % 60), 2);
  w.Char('.');
  w.Unsigned(static_cast<std::uint64_t>(ms), 3);
  w.Text("] [");
  w.Unsigned(fields.thread_id);
  w.Char('.');
  w.Unsigned(fields.process_id);
  w.Text("][ExceptionHandler]: Crash!!!, exception code: ");
  w.Unsigned(fields.code);
  w.Text(", exception address: 0x");
  w.Hex(fields.address);
  w.Char('\n');
  return w.length();
}

}  // namespace tool
