// The bytes of one log line and the log file's name, both ways: written by
// the logger, read back by whoever reads the log (the operator's check).
// Kept apart from the logger's locking and file handling so they can be
// checked on their own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace Quor_R12 {

constexpr std::size_t kLogLineSize = 2048;  // a whole line, trailer included
// What ends every line: the colour reset, a blank and the newline.
constexpr char kLogLineTrailer[] = "\33[0m \n";

// Colour prefix of a level, e.g. ESC "[31;1m [E]"; unknown levels get "[N]".
const char *LevelPrefix(int32_t level);

// The head of a line after its colour prefix, "[yyyymmdd][hh:mm:ss][thread] ",
// formatted once per second and thread and shared by all their lines.
struct LogStamp {
  std::time_t second = -1;
  std::tm local = {};
  char text[64] = {};  // the longest, with a 20-digit thread id, takes 43
  std::size_t length = 0;
};

// Fills `stamp` for the local time `local` of `second` and `thread`.
void SetStamp(LogStamp *stamp, const std::tm &local, std::time_t second, unsigned long thread);

// The calling thread's stamp for the current second (one clock read).
const LogStamp &CurrentStamp();

// A line's pieces, for callers that put a short message in place between
// them: the colour prefix and the stamp at `out`, returning where the message
// goes; and the colour reset and newline at `at`, returning the line's length.
std::size_t PutLineHead(char *out, int32_t level, const LogStamp &stamp);
// Inline, a copy of constant size.
inline std::size_t PutLineTrailer(char *out, std::size_t at) {
  std::memcpy(out + at, kLogLineTrailer, sizeof kLogLineTrailer - 1);
  return at + sizeof kLogLineTrailer - 1;
}

// Formats "<prefix> <stamp><message>" ESC "[0m \n" into `out` (kLogLineSize
// bytes) and returns its length. A message too long for the buffer is cut;
// the line still ends with its colour reset and newline.
std::size_t FormatLogLine(char *out, int32_t level, const LogStamp &stamp, const char *fmt, va_list args);

// FormatDecimal's work, inline in this header: a kept line formats its two
// numbers with it.
namespace decimal_detail {

// 1, 10, 100, ... up to the largest power of ten an Unsigned holds.
template <typename Unsigned>
struct DecimalPowers {
  static constexpr std::size_t kCount = std::numeric_limits<Unsigned>::digits10 + 1;
  Unsigned value[kCount] = {};
  constexpr DecimalPowers() {
    Unsigned power = 1;
    for (std::size_t i = 0; i < kCount; ++i, power = static_cast<Unsigned>(power * 10u)) value[i] = power;
  }
};

// FormatDecimal in the width of Unsigned: a 32-bit value divides by 100 with
// a 32-bit multiply, and its powers fit a shorter table.
template <typename Unsigned>
inline std::size_t PutDecimal(char *out, Unsigned value) {
  // The digit count first, from the bit length (log10 2 ~ 1233 / 4096) and
  // one comparison; then two digits at a time from a table, from the end,
  // straight into `out`. (value | 1 has the digits of value, and is not 0.)
  static constexpr DecimalPowers<Unsigned> kPowers;
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const Unsigned odd = value | 1u;
  std::size_t bits;
  if constexpr (sizeof(Unsigned) == sizeof(unsigned)) {
    bits = 32 - static_cast<std::size_t>(__builtin_clz(odd));
  } else {
    bits = 64 - static_cast<std::size_t>(__builtin_clzll(odd));
  }
  const std::size_t tens = bits * 1233 >> 12;
  const std::size_t count = tens + 1 - (odd < kPowers.value[tens]);
  char *at = out + count;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, kPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, kPairs + 2 * value, 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return count;
}

static_assert(sizeof(uint32_t) == sizeof(unsigned) && sizeof(unsigned long long) == 8, "the widths PutDecimal knows");

}  // namespace decimal_detail

// Writes `value` in decimal at `out` (room for 20 digits) and returns the
// number of digits.
inline std::size_t FormatDecimal(char *out, unsigned long long value) { return decimal_detail::PutDecimal(out, value); }
// The same for a 32-bit value (room for 10 digits), in 32-bit arithmetic.
inline std::size_t FormatDecimal(char *out, uint32_t value) { return decimal_detail::PutDecimal(out, value); }

// Writes what vsnprintf(out, room, fmt, args) would, for formats made only
// of %s, %c, %d, %i, %u (with the length modifiers l, ll and z) and %%,
// without flags, width or precision: the conversions of this library's
// messages, in one pass of its own instead of vsnprintf's. Returns false,
// having written nothing useful, for any other format; `length` gets the
// length written (cut to room - 1, like vsnprintf's output).
bool FormatPlain(char *out, std::size_t room, const char *fmt, va_list args, std::size_t *length);

// Every log file's name begins with this.
constexpr char kLogFilePrefix[] = "Quor_R12_";

// "<dir>/Quor_R12_yyyymmdd_hhmmss.log", or the bare name when `dir` is
// empty. Never cut: a name too long for the system fails to open instead
// of naming another file.
std::string LogFileName(const std::string &dir, const std::tm &when);

}  // namespace Quor_R12
