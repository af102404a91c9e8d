// The check's schedule: which texts name one, and the next due instant
// after a run, over the weekend and across a clock change.
#include "tools/dce-key-sim/schedule.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

// Local time "YYYY-MM-DD HH:MM:SS" as an instant, and back.
std::time_t Local(const char *text) {
  std::tm t = {};
  EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &t), nullptr) << text;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::string Text(std::time_t at) {
  std::tm t = {};
  localtime_r(&at, &t);
  char text[32];
  std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M:%S", &t);
  return text;
}

}  // namespace

TEST(Schedule, NextDueIsTheFirstScheduledInstantAfterTheRun) {
  // A zone with a clock change, as a rule that needs no zone files:
  // 2030-03-31 02:00 CET becomes 03:00 CEST.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const struct {
    const char *schedule, *after, *due;
  } cases[] = {
      {"Mon..Fri 08:30,20:30", "2030-01-16 08:29:59", "Wed 2030-01-16 08:30:00"},
      {"Mon..Fri 08:30,20:30", "2030-01-16 08:30:00", "Wed 2030-01-16 20:30:00"},  // the check that runs then
      {"Mon..Fri 08:30,20:30", "2030-01-18 20:30:05", "Mon 2030-01-21 08:30:00"},  // over the weekend
      {"Mon..Fri 08:30,20:30", "2030-01-19 12:00:00", "Mon 2030-01-21 08:30:00"},
      {"Mon..Fri 20:30,08:30", "2030-01-16 09:00:00", "Wed 2030-01-16 20:30:00"},  // times in any order
      {"Fri..Mon 12:00", "2030-01-15 12:00:00", "Fri 2030-01-18 12:00:00"},        // a range over Sunday
      {"Sat 01:00", "2030-01-19 01:00:00", "Sat 2030-01-26 01:00:00"},             // a week on
      {"Tue,Thu 09:00", "2030-01-15 10:00:00", "Thu 2030-01-17 09:00:00"},
      {"Sun 12:00", "2030-03-30 12:00:00", "Sun 2030-03-31 12:00:00"},  // 23 hours that day
      {"Sun 02:30", "2030-03-30 12:00:00", "Sun 2030-03-31 03:30:00"},  // a time the change skips
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.schedule) + " after " + c.after);
    dce_key_sim::Schedule schedule;
    ASSERT_TRUE(dce_key_sim::ParseSchedule(c.schedule, &schedule));
    EXPECT_EQ(Text(dce_key_sim::NextDue(schedule, Local(c.after))), c.due);
  }
  unsetenv("TZ");
  tzset();
}

TEST(Schedule, TextsThatNameNoScheduleAreRefused) {
  dce_key_sim::Schedule schedule;
  for (const char *text :
       {"", "Mon..Fri", "08:30", "Mon..Fry 08:30", "mon 08:30", "Mon 8:30", "Mon 24:00", "Mon 08:60", "Mon,,Tue 08:30",
        "Mon, 08:30", "Mon 08:30,", "Mon..Fri  08:30", "Mon...Fri 08:30", "Mon 08:30:00", "Mon 08:30 20:30"}) {
    EXPECT_FALSE(dce_key_sim::ParseSchedule(text, &schedule)) << "'" << text << "'";
  }
}
