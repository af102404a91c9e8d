// The check's schedule: which texts name one, its dates file, the next due
// instant after a run, over the weekend, a holiday and a clock change, and
// whether a check is due at all when it runs.
#include "tools/dce-key-sim/schedule.h"

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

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
  for (const char *text : {"", "Mon..Fri", "08:30", "Mon..Fry 08:30", "mon 08:30", "Mon 8:30", "Mon 24:00", "Mon 08:60",
                           "Mon,,Tue 08:30", "Mon, 08:30", "Mon 08:30,", "Mon..Fri  08:30", "Mon...Fri 08:30",
                           "Mon 08:30:00", "Mon 08:30 20:30", "Mon 08:30 holidays", "Mon 08:30 ", " Mon 08:30"}) {
    EXPECT_FALSE(dce_key_sim::ParseSchedule(text, &schedule)) << "'" << text << "'";
  }
}

TEST(Schedule, DatesFileNamesTheDaysWithoutASession) {
  setenv("TZ", "CST-8", 1);
  tzset();
  testing_support::ScratchDir dir;
  const std::string good = dir / "holidays", bad = dir / "bad", february = dir / "february";
  testing_support::WriteFile(good, "# Exchange holidays\n\n2027-01-01  # New Year's Day\n\t2027-02-10\r\n", 0644);
  testing_support::WriteFile(bad, "2027-01-01\n01/02/2027\n", 0644);
  testing_support::WriteFile(february, "2027-02-30\n", 0644);
  dce_key_sim::Schedule schedule;
  ASSERT_TRUE(dce_key_sim::ParseSchedule("Mon..Fri 08:30,20:30 " + good, &schedule));
  EXPECT_EQ(schedule.datesFile, good);
  EXPECT_EQ(dce_key_sim::ReadDates(&schedule), "");
  EXPECT_EQ(schedule.holidays, (std::set<int>{20270101, 20270210}));
  EXPECT_TRUE(dce_key_sim::IsHoliday(schedule, Local("2027-01-01 21:00:00")));
  EXPECT_FALSE(dce_key_sim::IsHoliday(schedule, Local("2027-01-04 09:00:00")));
  // Thursday's night check names Monday's, past the holiday and the weekend.
  EXPECT_EQ(Text(dce_key_sim::NextDue(schedule, Local("2026-12-31 20:30:05"))), "Mon 2027-01-04 08:30:00");
  for (const auto &[file, why] : {std::make_pair(bad, "line 2 holds '01/02/2027', not a date YYYY-MM-DD"),
                                  std::make_pair(february, "line 1 holds '2027-02-30', not a date YYYY-MM-DD"),
                                  std::make_pair(dir / "none", "cannot read the dates file")}) {
    ASSERT_TRUE(dce_key_sim::ParseSchedule("Mon 08:30 " + file, &schedule));
    EXPECT_NE(dce_key_sim::ReadDates(&schedule).find(why), std::string::npos) << file;
  }
  // Whoever may change it may silence the checks.
  ASSERT_EQ(chmod(good.c_str(), 0666), 0);
  ASSERT_TRUE(dce_key_sim::ParseSchedule("Mon 08:30 " + good, &schedule));
  EXPECT_NE(dce_key_sim::ReadDates(&schedule).find("refusing the dates file " + good), std::string::npos);
  unsetenv("TZ");
  tzset();
}

TEST(Schedule, ACheckIsDueFromItsScheduledTimeUntilItsSessionBegins) {
  setenv("TZ", "CST-8", 1);
  tzset();
  dce_key_sim::Schedule schedule;
  ASSERT_TRUE(dce_key_sim::ParseSchedule("Mon..Fri 08:30,20:30", &schedule));
  schedule.holidays.insert(20270101);
  schedule.datesFile = "/etc/holidays";
  const struct {
    const char *session, *now, *why;  // "" when a check is due
  } cases[] = {
      {"2027-01-05 09:00:00", "2027-01-05 08:30:00", ""},
      {"2027-01-05 09:00:00", "2027-01-05 08:59:59", ""},
      {"2027-01-05 09:00:00", "2027-01-05 09:00:00", ""},  // no --at: the check is for now
      {"2027-01-05 09:00:00", "2027-01-05 09:00:01", "the session of 2027-01-05 09:00:00 has begun"},
      {"2027-01-05 09:00:00", "2027-01-05 08:29:59",
       "the check for the session of 2027-01-05 09:00:00 is due at 08:30:00"},
      {"2027-01-05 21:00:00", "2027-01-05 10:00:00",
       "the check for the session of 2027-01-05 21:00:00 is due at 20:30:00"},
      {"2027-01-09 09:00:00", "2027-01-09 10:00:00", "Sat 2027-01-09 has no session by --schedule"},
      {"2027-01-01 09:00:00", "2027-01-01 08:30:05", "Fri 2027-01-01 has no session: a holiday in /etc/holidays"},
      {"2027-01-05 08:00:00", "2027-01-05 08:00:00",
       "the schedule has no check before the session of 2027-01-05 08:00:00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.session) + " at " + c.now);
    EXPECT_EQ(dce_key_sim::NotDue(schedule, Local(c.session), Local(c.now)), c.why);
  }
  unsetenv("TZ");
  tzset();
}
