#include "public/log/log_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Quor_R12 {

namespace {

constexpr char kTrailer[] = "\33[0m \n";
constexpr std::size_t kTrailerLength = sizeof(kTrailer) - 1;

std::size_t Append(char *out, std::size_t at, const char *text, std::size_t length) {
  std::memcpy(out + at, text, length);
  return at + length;
}

// Decimal digits of `value` at `out + at`; returns the new end.
std::size_t AppendUnsigned(char *out, std::size_t at, unsigned long value) {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out[at++] = digits[--count];
  return at;
}

}  // namespace

const char *LevelPrefix(int32_t level) {
  switch (level) {
    case 1: return "\33[31;1m [E]";
    case 2: return "\33[33;1m [W]";
    case 4: return "\33[32;1m [I]";
    case 8: return "\33[37;1m [D]";
    case 16: return "\33[34;1m [X]";
    default: return "\33[34;1m [N]";
  }
}

const LogStamp &CurrentStamp() {
  // localtime_r and the date format cost far more than a line's other work,
  // so each thread redoes them only when the second changes.
  thread_local LogStamp stamp;
  std::time_t now = std::time(nullptr);
  if (now != stamp.second) {
    localtime_r(&now, &stamp.local);
    int n = std::snprintf(stamp.text, sizeof stamp.text, "[%04d%02d%02d][%02d:%02d:%02d]",
                          stamp.local.tm_year + 1900, stamp.local.tm_mon + 1,
                          stamp.local.tm_mday, stamp.local.tm_hour, stamp.local.tm_min,
                          stamp.local.tm_sec);
    stamp.length = (n < 0) ? 0 : std::min<std::size_t>(n, sizeof stamp.text - 1);
    stamp.second = now;
  }
  return stamp;
}

std::size_t FormatLogLine(char *out, int32_t level, const LogStamp &stamp,
                          unsigned long thread, const char *fmt, va_list args) {
  const char *prefix = LevelPrefix(level);
  std::size_t at = Append(out, 0, prefix, std::strlen(prefix));
  out[at++] = ' ';
  at = Append(out, at, stamp.text, stamp.length);
  out[at++] = '[';
  at = AppendUnsigned(out, at, thread);
  out[at++] = ']';
  out[at++] = ' ';

  // vsnprintf cuts at the room left and returns the full length it wanted.
  std::size_t room = kLogLineSize - kTrailerLength - at;
  int wanted = std::vsnprintf(out + at, room, fmt, args);
  if (wanted > 0) at += std::min<std::size_t>(static_cast<std::size_t>(wanted), room - 1);

  return Append(out, at, kTrailer, kTrailerLength);
}

std::string LogFileName(const std::string &dir, const std::tm &when) {
  char name[kLogFileNameSize];
  int year = when.tm_year + 1900, month = when.tm_mon + 1;
  if (dir.empty()) {
    std::snprintf(name, sizeof name, "Quor_R12_%04d%02d%02d_%02d%02d%02d.log", year, month,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  } else {
    std::snprintf(name, sizeof name, "%s/Quor_R12_%04d%02d%02d_%02d%02d%02d.log",
                  dir.c_str(), year, month, when.tm_mday, when.tm_hour, when.tm_min,
                  when.tm_sec);
  }
  return name;
}

}  // namespace Quor_R12
