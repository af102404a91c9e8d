#include "tests/support/local_hour.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace testing_support {

void PinLocalHour(int hour) {
  // local = UTC + offset, with local reading hour:30:00 now; the offset is
  // kept within a day either way (POSIX TZ takes up to 24 hours).
  const long day = 24 * 3600;
  long sinceMidnight = static_cast<long>(std::time(nullptr) % day);
  long offset = (hour * 3600L + 1800 - sinceMidnight) % day;
  if (offset > day / 2) offset -= day;
  if (offset < -day / 2) offset += day;
  // POSIX TZ counts west of UTC, so the sign is the other way round.
  long west = -offset;
  char tz[32];
  std::snprintf(tz, sizeof tz, "DCE%s%ld:%02ld:%02ld", west < 0 ? "-" : "+", labs(west) / 3600, labs(west) / 60 % 60,
                labs(west) % 60);
  setenv("TZ", tz, 1);
  tzset();
}

}  // namespace testing_support
