#include "tests/support/local_hour.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace testing_support {

void PinLocalHour(int hour) {
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  int offset = hour - utc.tm_hour;  // local = UTC + offset
  if (offset > 12) offset -= 24;
  if (offset < -12) offset += 24;
  // POSIX TZ counts hours west of UTC, so the sign is the other way round.
  std::string tz = "DCE" + std::to_string(-offset);
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

}  // namespace testing_support
