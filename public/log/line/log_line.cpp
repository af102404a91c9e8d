#include "public/log/line/log_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/types.h>

#include "public/log/line/log_level.h"
#include "public/log/line/thread_local_address.h"

namespace Quor_R12 {

namespace {

constexpr std::size_t kTrailerLength = sizeof(kLogLineTrailer) - 1;

// The colour and letter that begin a line of each level.
struct LevelText {
  int32_t level;
  char prefix[12];
};

constexpr LevelText kLevelTexts[] = {
    {LOG_ERROR, "\33[31;1m [E]"}, {LOG_WARNING, "\33[33;1m [W]"},  {LOG_INFO, "\33[32;1m [I]"},
    {LOG_DEBUG, "\33[37;1m [D]"}, {LOG_DEBUG_EX, "\33[34;1m [X]"},
};
constexpr LevelText kUnknownLevel = {0, "\33[34;1m [N]"};

// Every prefix fills its array, so all have this one length.
constexpr std::size_t kPrefixLength = sizeof kUnknownLevel.prefix - 1;

constexpr bool PrefixesFillTheirArrays() {
  for (const LevelText &t : kLevelTexts) {
    if (std::char_traits<char>::length(t.prefix) != kPrefixLength) return false;
  }
  return std::char_traits<char>::length(kUnknownLevel.prefix) == kPrefixLength;
}
static_assert(PrefixesFillTheirArrays(), "every level prefix has the same length");

// Appends up to the room left, as vsnprintf cuts its output. Runs of text
// (a format's literal parts, a string argument) are measured and copied
// whole, not byte by byte.
class Cursor {
 public:
  Cursor(char *out, std::size_t room) : m_at(out), m_end(out + room - 1) {}
  // Without a branch: once the room is full, each byte lands on the last
  // place, which Finish overwrites with the terminator.
  void Put(char c) {
    *m_at = c;
    m_at += m_at < m_end;
  }
  // As much of `length` bytes of `text` as the room holds.
  void PutText(const char *text, std::size_t length) {
    std::size_t n = std::min(length, static_cast<std::size_t>(m_end - m_at));
    std::memcpy(m_at, text, n);
    m_at += n;
  }
  // Copies `text` up to its first '%' or its end; returns where it stopped.
  const char *PutUntilPercent(const char *text) {
    const char *stop = strchrnul(text, '%');
    PutText(text, static_cast<std::size_t>(stop - text));
    return stop;
  }
  void PutString(const char *text) { PutText(text, std::strlen(text)); }
  void PutUnsigned(unsigned long long value, bool negative) {
    char digits[24];
    std::size_t count = FormatDecimal(digits, value);
    if (negative) Put('-');
    for (std::size_t i = 0; i < count; ++i) Put(digits[i]);
  }
  std::size_t Finish(char *out) {
    *m_at = '\0';
    return static_cast<std::size_t>(m_at - out);
  }

 private:
  char *m_at, *m_end;
};

}  // namespace

bool FormatPlain(char *out, std::size_t room, const char *fmt, va_list args, std::size_t *length) {
  if (room == 0) return false;
  Cursor cursor(out, room);
  for (const char *p = fmt;;) {
    p = cursor.PutUntilPercent(p);
    if (*p == '\0') break;
    ++p;
    int longs = 0;
    while (*p == 'l') ++longs, ++p;
    bool sizeT = *p == 'z';
    if (sizeT) ++p;
    bool plain = longs == 0 && !sizeT;
    if (longs > 2 || (longs > 0 && sizeT)) return false;
    switch (*p) {
      case 's': {
        if (!plain) return false;
        const char *text = va_arg(args, const char *);
        cursor.PutString(text != nullptr ? text : "(null)");
        break;
      }
      case 'c': {
        if (!plain) return false;
        cursor.Put(static_cast<char>(va_arg(args, int)));
        break;
      }
      case '%':
        if (!plain) return false;
        cursor.Put('%');
        break;
      case 'd':
      case 'i': {
        long long v = sizeT        ? static_cast<long long>(va_arg(args, ssize_t))
                      : longs == 0 ? va_arg(args, int)
                      : longs == 1 ? va_arg(args, long)
                                   : va_arg(args, long long);
        unsigned long long magnitude =
            v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        cursor.PutUnsigned(magnitude, v < 0);
        break;
      }
      case 'u': {
        unsigned long long v = sizeT        ? va_arg(args, std::size_t)
                               : longs == 0 ? va_arg(args, unsigned)
                               : longs == 1 ? va_arg(args, unsigned long)
                                            : va_arg(args, unsigned long long);
        cursor.PutUnsigned(v, false);
        break;
      }
      default: return false;
    }
    ++p;
  }
  *length = cursor.Finish(out);
  return true;
}

const char *LevelPrefix(int32_t level) {
  for (const LevelText &known : kLevelTexts) {
    if (known.level == level) return known.prefix;
  }
  return kUnknownLevel.prefix;
}

void SetStamp(LogStamp *stamp, const std::tm &local, std::time_t second, unsigned long thread) {
  int n = std::snprintf(stamp->text, sizeof stamp->text, "[%04d%02d%02d][%02d:%02d:%02d][%lu] ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, thread);
  stamp->length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof stamp->text - 1);
  stamp->local = local;
  stamp->second = second;
}

namespace {

// Out of line, so that a line in the same second as the last one pays no
// frame for the broken-down time.
__attribute__((noinline, cold)) void RenewStamp(LogStamp *stamp, std::time_t now) {
  std::tm local;
  localtime_r(&now, &local);
  SetStamp(stamp, local, now, static_cast<unsigned long>(pthread_self()));
}

}  // namespace

const LogStamp &CurrentStamp() {
  // localtime_r and the date format cost far more than a line's other work,
  // so each thread redoes them only when the second changes.
  thread_local LogStamp t_stamp;
  LogStamp *stamp = AddressOnce(t_stamp);
  std::time_t now = std::time(nullptr);
  if (now != stamp->second) RenewStamp(stamp, now);
  return *stamp;
}

std::size_t PutLineHead(char *out, int32_t level, const LogStamp &stamp) {
  std::memcpy(out, LevelPrefix(level), kPrefixLength);
  out[kPrefixLength] = ' ';
  // The whole array, a copy of constant size; the bytes past the stamp are
  // overwritten next.
  std::memcpy(out + kPrefixLength + 1, stamp.text, sizeof stamp.text);
  return kPrefixLength + 1 + stamp.length;
}

namespace {

// Room for the message after `at`, keeping the trailer's and a terminator's.
std::size_t MessageRoom(std::size_t at) { return kLogLineSize - kTrailerLength - at; }

}  // namespace

std::size_t FormatLogLine(char *out, int32_t level, const LogStamp &stamp, const char *fmt, va_list args) {
  std::size_t at = PutLineHead(out, level, stamp);

  // The library's own formats take the short way; any other goes through
  // vsnprintf, which cuts at the room left and returns the length it wanted.
  std::size_t room = MessageRoom(at), length = 0;
  va_list plainArgs;
  va_copy(plainArgs, args);
  bool plain = FormatPlain(out + at, room, fmt, plainArgs, &length);
  va_end(plainArgs);
  if (!plain) {
    int wanted = std::vsnprintf(out + at, room, fmt, args);
    length = wanted > 0 ? std::min<std::size_t>(static_cast<std::size_t>(wanted), room - 1) : 0;
  }
  at += length;

  return PutLineTrailer(out, at);
}

std::string LogFileName(const std::string &dir, const std::tm &when) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%04d%02d%02d_%02d%02d%02d.log", kLogFilePrefix, when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return dir.empty() ? std::string(name) : dir + "/" + name;
}

}  // namespace Quor_R12
