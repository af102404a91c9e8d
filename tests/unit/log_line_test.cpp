#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "public/log/log_line.h"

using namespace Quor_R12;

namespace {

LogStamp FixedStamp() {
  LogStamp stamp;
  stamp.local.tm_year = 125;  // 2025-11-06 09:30:05
  stamp.local.tm_mon = 10;
  stamp.local.tm_mday = 6;
  stamp.local.tm_hour = 9;
  stamp.local.tm_min = 30;
  stamp.local.tm_sec = 5;
  std::string text = "[20251106][09:30:05]";
  text.copy(stamp.text, text.size());
  stamp.length = text.size();
  return stamp;
}

std::string Line(int32_t level, unsigned long thread, const char *fmt, ...) {
  char out[kLogLineSize];
  va_list args;
  va_start(args, fmt);
  std::size_t length = FormatLogLine(out, level, FixedStamp(), thread, fmt, args);
  va_end(args);
  return std::string(out, length);
}

}  // namespace

TEST(LogLine, EveryLevelHasItsColourAndLetter) {
  const struct {
    int32_t level;
    const char *prefix;
  } cases[] = {{1, "\33[31;1m [E]"}, {2, "\33[33;1m [W]"}, {4, "\33[32;1m [I]"},
               {8, "\33[37;1m [D]"}, {16, "\33[34;1m [X]"}, {3, "\33[34;1m [N]"},
               {0, "\33[34;1m [N]"}, {32, "\33[34;1m [N]"}};
  for (const auto &c : cases) {
    EXPECT_EQ(Line(c.level, 42, "[%s:%d] [%s] hello %u", "f.cpp", 7, "fn", 5u),
              std::string(c.prefix) + " [20251106][09:30:05][42] [f.cpp:7] [fn] hello 5\33[0m \n")
        << c.level;
  }
}

TEST(LogLine, ThreadIdIsPrintedInFull) {
  EXPECT_EQ(Line(4, 18446744073709551615ul, "x"),
            "\33[32;1m [I] [20251106][09:30:05][18446744073709551615] x\33[0m \n");
  EXPECT_EQ(Line(4, 0, "x"), "\33[32;1m [I] [20251106][09:30:05][0] x\33[0m \n");
}

TEST(LogLine, OverlongMessageIsCutAndTheLineStaysWhole) {
  std::string huge(5000, 'm');
  std::string line = Line(1, 1, "%s", huge.c_str());
  EXPECT_LE(line.size(), kLogLineSize);
  EXPECT_GT(line.size(), kLogLineSize - 16);
  EXPECT_EQ(line.substr(line.size() - 6), "\33[0m \n");
}

TEST(LogLine, FileNameFromTheStampWithOrWithoutDirectory) {
  std::tm when = FixedStamp().local;
  EXPECT_EQ(LogFileName("", when), "Quor_R12_20251106_093005.log");
  EXPECT_EQ(LogFileName("/var/log/dce", when), "/var/log/dce/Quor_R12_20251106_093005.log");
  std::string longName = LogFileName(std::string(2000, 'd'), when);
  EXPECT_EQ(longName.size(), kLogFileNameSize - 1);
}

TEST(LogLine, StampIsTheLocalTimeOfNow) {
  std::time_t before = std::time(nullptr);
  const LogStamp &stamp = CurrentStamp();
  std::time_t after = std::time(nullptr);
  EXPECT_GE(stamp.second, before);
  EXPECT_LE(stamp.second, after);
  char expected[64];
  std::strftime(expected, sizeof expected, "[%Y%m%d][%H:%M:%S]", &stamp.local);
  EXPECT_EQ(std::string(stamp.text, stamp.length), expected);
}
