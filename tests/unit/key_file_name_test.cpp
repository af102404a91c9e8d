#include <gtest/gtest.h>

#include "src/contract/key_file.h"

using dce_key::contract::KeyFilePath;

namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = {};
  // tm counts years from 1900 and months from 0, so 2025 and 11 become 125 and 10.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace

TEST(KeyFileName, HalfDayChangesAtFourInTheAfternoon) {
  const struct {
    std::tm when;
    const char *path;
  } cases[] = {
      {At(2025, 11, 6, 9, 0, 0), "/tmp/.dce_20251106_am.bin"},
      {At(2025, 11, 6, 0, 0, 0), "/tmp/.dce_20251106_am.bin"},
      {At(2025, 11, 6, 15, 59, 59), "/tmp/.dce_20251106_am.bin"},
      {At(2025, 11, 6, 16, 0, 0), "/tmp/.dce_20251106_pm.bin"},
      {At(2025, 11, 6, 23, 59, 59), "/tmp/.dce_20251106_pm.bin"},
      {At(2026, 1, 31, 12, 0, 0), "/tmp/.dce_20260131_am.bin"},
  };
  for (const auto &c : cases) EXPECT_EQ(KeyFilePath(c.when), c.path);
}
