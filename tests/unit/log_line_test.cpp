#include "public/log/line/log_line.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "public/log/line/kept_line.h"
#include "public/log/line/log_level.h"
#include "public/log/line/log_position.h"
#include "public/log/line/printable.h"
#include "src/readers/log_line_parse.h"

using namespace Quor_R12;

namespace {

// 2025-11-06 09:30:05 local time, thread `thread`.
LogStamp FixedStamp(unsigned long thread) {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 10 stand for November 2025. Fields not
  // set below stay zero.
  std::tm local = {};
  local.tm_year = 125;
  local.tm_mon = 10;
  local.tm_mday = 6;
  local.tm_hour = 9;
  local.tm_min = 30;
  local.tm_sec = 5;
  LogStamp stamp;
  SetStamp(&stamp, local, 0, thread);
  return stamp;
}

// Takes a va_list so that both variadic helpers below can share it; they own the list and end it.
std::string FormatAt(const LogStamp &stamp, int32_t level, const char *fmt, va_list args) {
  char out[kLogLineSize];
  // The string is built from the returned length, so the test does not rely on a terminating nul
  // in out.
  return std::string(out, FormatLogLine(out, level, stamp, fmt, args));
}

std::string Line(int32_t level, unsigned long thread, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = FormatAt(FixedStamp(thread), level, fmt, args);
  va_end(args);
  return line;
}

// Like Line, but with the caller's stamp, which lets the round trip format a line again from
// parsed parts.
std::string LineAt(const LogStamp &stamp, int32_t level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = FormatAt(stamp, level, fmt, args);
  va_end(args);
  return line;
}

}  // namespace

// The level is matched as a whole value, not as a bit mask: 3 has the bits of both 1 and 2, yet
// reads [N], as do 0 and 32. [X] and [N] share a colour, so only the letter tells them apart.
TEST(LogLine, EveryLevelHasItsColourAndLetter) {
  const struct {
    int32_t level;
    const char *prefix;
  } cases[] = {{1, "\33[31;1m [E]"},  {2, "\33[33;1m [W]"}, {4, "\33[32;1m [I]"}, {8, "\33[37;1m [D]"},
               {16, "\33[34;1m [X]"}, {3, "\33[34;1m [N]"}, {0, "\33[34;1m [N]"}, {32, "\33[34;1m [N]"}};
  for (const auto &c : cases) {
    EXPECT_EQ(Line(c.level, 42, "[%s:%d] [%s] hello %u", "f.cpp", 7, "fn", 5u),
              std::string(c.prefix) + " [20251106][09:30:05][42] [f.cpp:7] [fn] hello 5\33[0m \n")
        << c.level;
  }
}

// 18446744073709551615 is the largest 64-bit value, 20 digits, and the longest thread id the stamp
// has to hold.
TEST(LogLine, ThreadIdIsPrintedInFull) {
  EXPECT_EQ(Line(4, 18446744073709551615ul, "x"),
            "\33[32;1m [I] [20251106][09:30:05][18446744073709551615] x\33[0m \n");
  EXPECT_EQ(Line(4, 0, "x"), "\33[32;1m [I] [20251106][09:30:05][0] x\33[0m \n");
}

TEST(LogLine, OverlongMessageIsCutAndTheLineStaysWhole) {
  std::string huge(5000, 'm');
  std::string line = Line(1, 1, "%s", huge.c_str());
  EXPECT_LE(line.size(), kLogLineSize);
  // The cut has to use nearly all the room: a line that lost more than a few bytes would pass the
  // upper bound alone.
  EXPECT_GT(line.size(), kLogLineSize - 16);
  // The six bytes are ESC, '[', '0', 'm', a blank and the newline. Losing them would leave the
  // terminal coloured and run the next line into this one.
  EXPECT_EQ(line.substr(line.size() - 6), "\33[0m \n");
}

TEST(LogLine, FileNameFromTheStampWithOrWithoutDirectory) {
  std::tm when = FixedStamp(1).local;
  // An empty directory gives the bare name, with no slash in front.
  EXPECT_EQ(LogFileName("", when), "Quor_R12_20251106_093005.log");
  EXPECT_EQ(LogFileName("/var/log/dce", when), "/var/log/dce/Quor_R12_20251106_093005.log");
  // A long directory is kept whole: a cut name would be another file.
  std::string longDir(5000, 'd');
  EXPECT_EQ(LogFileName(longDir, when), longDir + "/Quor_R12_20251106_093005.log");
}

// Each undoes the other: a line formatted from its parts parses back to
// them, at every level, for both spacings of the position and for messages
// that hold what the grammar uses itself.
TEST(LogLine, ParseUndoesFormat) {
  // parsedLevel differs from level just for 3 and 32: both are written as [N], which keeps no
  // trace of the number, so they parse to 0.
  const struct {
    int32_t level, parsedLevel;
    unsigned long thread;
    const char *format;  // with the position's file, line and function
    const char *message;
  } cases[] = {
      {1, 1, 42, "[%s:%d] [%s] %s", "Refusing key file /tmp/.dce_20251106_am.bin: it is a symbolic link"},
      {2, 2, 0, "[%s:%d][%s] %s", "config.ini: DSTIP=\"1.2.3\" is malformed, expected a dotted IPv4 address"},
      {4, 4, 18446744073709551615ul, "[%s:%d] [%s] %s", "exanic dce version is Nov  6 2025 09:30:05 V1.1.1.0."},
      {8, 8, 7, "[%s:%d] [%s] %s", "[brackets] ] and a trailing blank "},
      {16, 16, 7, "[%s:%d][%s] %s", ""},
      {3, 0, 7, "[%s:%d] [%s] %s", "an unknown level reads as [N]"},
      {32, 0, 7, "[%s:%d] [%s] %s", "\33[0m inside"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    std::string line = Line(c.level, c.thread, c.format, "src/read_dce_key.cpp", 61, "read_from_file", c.message);
    // Parsed with and without the final newline, since a reader that splits a file at newlines
    // hands over lines without it.
    for (const std::string &bytes : {line, line.substr(0, line.size() - 1)}) {
      LogLineParts parts;
      ASSERT_TRUE(ParseLogLine(bytes, &parts)) << bytes;
      EXPECT_EQ(parts.level, c.parsedLevel);
      std::tm want = FixedStamp(c.thread).local;
      // Compared as points in time, because mktime also fills in derived fields such as the
      // weekday, which the parser need not set.
      EXPECT_EQ(std::mktime(&parts.local), std::mktime(&want));
      EXPECT_EQ(parts.thread, c.thread);
      EXPECT_EQ(parts.position, "src/read_dce_key.cpp:61");
      EXPECT_EQ(parts.function, "read_from_file");
      EXPECT_EQ(parts.message, c.message);
      // And the parts format to the same bytes, at a level that names them.
      if (c.level == c.parsedLevel) {
        LogStamp stamp;
        SetStamp(&stamp, parts.local, 0, parts.thread);
        // The parser joins file and line into one position, while the format wants them apart, so
        // both are passed again as literals.
        EXPECT_EQ(LineAt(stamp, parts.level, c.format, "src/read_dce_key.cpp", 61, parts.function.c_str(),
                         parts.message.c_str()),
                  line);
      }
    }
  }
  // What the library writes around its logger, and lines that are cut or
  // changed, are no logger lines.
  std::string good = Line(1, 42, "[%s:%d] [%s] %s", "f.cpp", 7, "fn", "text");
  // Dropping only the newline is accepted above, but dropping three bytes breaks the colour reset.
  // The others lack the leading escape, have text before it, lack the position, the line number or
  // the separator before the message, or hold two lines in one.
  for (const std::string &other :
       {std::string("ReadConfig is config.ini failed \n"), std::string("fopen: Quor_R12_20251106_093005.log failed\n"),
        std::string(""), good.substr(0, good.size() - 3), good.substr(1), "x" + good, Line(1, 42, "no position"),
        Line(1, 42, "[%s:%d] [%s]", "f.cpp", 7, "fn"), Line(1, 42, "[%s] [%s] text", "f.cpp", "fn"), good + good}) {
    LogLineParts parts;
    EXPECT_FALSE(ParseLogLine(other, &parts)) << other;
  }
}

TEST(LogLine, ParseFileNameUndoesFileName) {
  std::tm when = FixedStamp(1).local;
  // Hours 0 and 9 need a leading zero: 9 gives 093005, and without the zero the name would have
  // too few digits to parse.
  for (int hour : {0, 9, 15, 16, 23}) {
    when.tm_hour = hour;
    std::tm parsed = {};
    ASSERT_TRUE(ParseLogFileName(LogFileName("", when), &parsed)) << LogFileName("", when);
    // Comparing the names again covers exactly the fields that a name can carry.
    EXPECT_EQ(LogFileName("", parsed), LogFileName("", when));
    // rfind from position 0 can match only at the start, so this asks whether the name begins with
    // the prefix.
    EXPECT_EQ(LogFileName("", when).rfind(kLogFilePrefix, 0), 0u);
  }
  EXPECT_TRUE(ParseLogFileName("Quor_R12_20251106_093005.log"));
  // The whole name must match: a tail after .log, a leading dot, a seven-digit date, a dash for
  // the underscore, a directory and lower case each fail.
  for (const char *other : {"Quor_R12_20251106_093005.log.tmp", ".Quor_R12_20251106_093005.log.Ab12Cd",
                            "Quor_R12_2025110_093005.log", "Quor_R12_20251106-093005.log", "Quor_R12_", "",
                            "dir/Quor_R12_20251106_093005.log", "quor_r12_20251106_093005.log"}) {
    EXPECT_FALSE(ParseLogFileName(other)) << other;
  }
}

TEST(LogLine, StampIsTheLocalTimeOfNow) {
  // The clock is read on both sides of the call, so the test holds even when a second passes in
  // between.
  std::time_t before = std::time(nullptr);
  const LogStamp &stamp = CurrentStamp();
  std::time_t after = std::time(nullptr);
  EXPECT_GE(stamp.second, before);
  EXPECT_LE(stamp.second, after);
  char expected[64];
  std::strftime(expected, sizeof expected, "[%Y%m%d][%H:%M:%S]", &stamp.local);
  // The stamp's text ends with a blank, so the message can follow it directly.
  EXPECT_EQ(std::string(stamp.text, stamp.length), expected + ("[" + std::to_string(pthread_self()) + "] "));
}

namespace {

// FormatPlain's result, or "<declined>" when it leaves the format to vsnprintf.
std::string Plain(std::size_t room, const char *fmt, ...) {
  char out[256];
  std::size_t length = 0;
  va_list args;
  va_start(args, fmt);
  bool done = FormatPlain(out, room, fmt, args, &length);
  va_end(args);
  return done ? std::string(out, length) : "<declined>";
}

template <typename... Args>
std::string Reference(std::size_t room, const char *fmt, Args... args) {
  char out[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // snprintf keeps one byte of room for the nul: room 5 turns "no conversions" into "no c", and
  // room 1 gives an empty string. The warnings are off because the format is a parameter here, not
  // a literal.
  std::snprintf(out, room, fmt, args...);
#pragma GCC diagnostic pop
  return out;
}

}  // namespace

TEST(LogLine, PlainFormattingWritesWhatPrintfWrites) {
  for (std::size_t room : {std::size_t{256}, std::size_t{1}, std::size_t{5}, std::size_t{17}}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(Plain(room, "[%s:%d][%s] set_fpga_reg addr: %u, val: %u", "f.cpp", 60, "fn", 903u, 4294967295u),
              Reference(room, "[%s:%d][%s] set_fpga_reg addr: %u, val: %u", "f.cpp", 60, "fn", 903u, 4294967295u));
    EXPECT_EQ(Plain(room, "%d %d %d %i", 0, -1, INT32_MIN, INT32_MAX),
              Reference(room, "%d %d %d %i", 0, -1, INT32_MIN, INT32_MAX));
    EXPECT_EQ(Plain(room, "%zu bytes, %lu %lld %ld", std::size_t{136}, 7ul, LLONG_MIN, -5l),
              Reference(room, "%zu bytes, %lu %lld %ld", std::size_t{136}, 7ul, LLONG_MIN, -5l));
    EXPECT_EQ(Plain(room, "%c source 100%% %s", 'A', "done"), Reference(room, "%c source 100%% %s", 'A', "done"));
    EXPECT_EQ(Plain(room, "no conversions"), Reference(room, "no conversions"));
    EXPECT_EQ(Plain(room, ""), Reference(room, ""));
  }
  EXPECT_EQ(Plain(64, "%s", static_cast<const char *>(nullptr)), "(null)");
  // Anything else is left to vsnprintf.
  for (const char *fmt : {"%02x", "%5d", "%-s", "%.3s", "%p", "%f", "%x", "%ls", "%lz", "%lllu", "trailing %"}) {
    EXPECT_EQ(Plain(64, fmt, 1, 2), "<declined>") << fmt;
  }
}

// The position field made at compile time reads as the formatted one: the
// same file, line and function. One macro gives both sides the same place.
#define EXPECT_POSITION_LITERAL_FORMATTED(message) \
  EXPECT_EQ(std::string(QUOR_LOG_POS_LITERAL(message).text), Reference(256, "[%s:%d][%s]" message, QUOR_LOG_POS))

TEST(LogLine, PositionLiteralIsTheFormattedPosition) {
  EXPECT_POSITION_LITERAL_FORMATTED(" set_fpga_reg addr: ");
  EXPECT_POSITION_LITERAL_FORMATTED("");
  [] { EXPECT_POSITION_LITERAL_FORMATTED(" in a lambda\n"); }();
  static_assert(sizeof QUOR_LOG_POS_LITERAL("").text == QUOR_LOG_POS_LITERAL("").kLength + 1, "");
}

TEST(LogLine, DecimalsAreThoseOfToString) {
  std::vector<unsigned long long> values = {0ull, 1ull, 4294967295ull, ULLONG_MAX};
  // Both sides of every power of ten, where the digit count changes.
  for (unsigned long long power = 10; power <= 10000000000000000000ull; power *= 10) {
    values.insert(values.end(), {power - 1, power, power + 1, power * 2});
    if (power > ULLONG_MAX / 10) break;
  }
  for (unsigned long long v : values) {
    char digits[24];
    EXPECT_EQ(std::string(digits, FormatDecimal(digits, v)), std::to_string(v));
    if (v <= UINT32_MAX) {
      EXPECT_EQ(std::string(digits, FormatDecimal(digits, static_cast<uint32_t>(v))), std::to_string(v));
    }
  }
}

namespace {

// FixedStamp's, `later` seconds on.
LogStamp LaterStamp(int later, unsigned long thread) {
  std::tm local = FixedStamp(thread).local;
  local.tm_sec += later;
  LogStamp stamp;
  SetStamp(&stamp, local, later, thread);
  return stamp;
}

// The texts of a register write's line and of a written key's, at a place.
constexpr KeptLineText kRegisterLine(LOG_DEBUG, JoinTexts("[f.cpp:60][", "set_fpga_reg", "] set_fpga_reg addr: "),
                                     ", val: ", "");
constexpr KeptLineText kKeyLine(LOG_DEBUG,
                                JoinTexts("[f.cpp:224][", "writeKeyToFpga", "] Successfully wrote key to FPGA (start="),
                                ", mode=", ")");

// One kept line of `Text`, put at several stamps and numbers in turn as a
// thread's is, against FormatLogLine's line of `format` (with the place,
// f.cpp at `line` in `func`) for the same stamp and numbers.
template <const auto &Text>
void ExpectKeptLinesFormatted(const char *format, int line, const char *func) {
  const struct {
    LogStamp stamp;
    uint32_t first, second;
  } puts[] = {
      {FixedStamp(7), 0, 0},
      {FixedStamp(7), 4294967295u, 4294967295u},
      {FixedStamp(7), 903, 1},  // shorter numbers after longer ones
      {LaterStamp(1, 18446744073709551615ul), 10, 99},
      {LaterStamp(2, 0), 600, 640},  // a shorter stamp after a longer one
  };
  KeptLine<Text> kept;
  for (const auto &p : puts) {
    std::size_t length = kept.PutAt(p.stamp, p.first, p.second);
    EXPECT_EQ(std::string(kept.data(), length),
              LineAt(p.stamp, LOG_DEBUG, format, "f.cpp", line, func, p.first, p.second));
    std::tm local = kept.local(), want = p.stamp.local;
    EXPECT_EQ(std::mktime(&local), std::mktime(&want));
  }
}

}  // namespace

TEST(LogLine, KeptLinesHaveTheFormattedLinesBytes) {
  {
    SCOPED_TRACE("a register write's line");
    ExpectKeptLinesFormatted<kRegisterLine>("[%s:%d][%s] set_fpga_reg addr: %u, val: %u", 60, "set_fpga_reg");
  }
  {
    SCOPED_TRACE("a written key's line");
    ExpectKeptLinesFormatted<kKeyLine>("[%s:%d][%s] Successfully wrote key to FPGA (start=%u, mode=%u)", 224,
                                       "writeKeyToFpga");
  }
}

TEST(LogLine, PrintableShowsControlsAsHex) {
  // The nul case passes its length of 10, since the literal would otherwise end at the nul.
  // Literals are split after \x9b because the following 2 would be read as another hex digit. For
  // the C1 cases, c2 9b is a well-formed control and both bytes are escaped; c0 9b is overlong, so
  // c0 stays as a stray byte and only 9b is escaped.
  const struct {
    std::string in, out;
  } cases[] = {
      {"239.8.8.8:12581", "239.8.8.8:12581"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[2K\x1b[1A", "\\x1b[2K\\x1b[1A"},
      {std::string("nul\0cr\rlf\n", 10), "nul\\x00cr\\x0dlf\\x0a"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // UTF-8 text, 0x9B inside a character included, and stray bytes from
      // 0xA0 up are kept.
      {"\xa0\xff \xc3\xa9 \xd0\x9b", "\xa0\xff \xc3\xa9 \xd0\x9b"},
      // C1 controls: as raw bytes, as UTF-8, and neither in an overlong
      // form nor beside a cut sequence.
      {"\x9b"
       "2K\x80\x9f",
       "\\x9b2K\\x80\\x9f"},
      {"\xc2\x9b"
       "2K\xc2\x80\xc2\x9f\xc2\xa0",
       "\\xc2\\x9b2K\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      {"\xc0\x9b\xc2", "\xc0\\x9b\xc2"},
      {"\xe2\x80"
       "x\xe2\x80",
       "\xe2\\x80x\xe2\\x80"},
      // Bidi embeddings, overrides and isolates; their neighbours are text.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91"},  // a four-byte character keeps its 0x9F
  };
  for (const auto &c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}
