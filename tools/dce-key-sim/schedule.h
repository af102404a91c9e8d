// The weekly times at which a host's checks are due, as the example timers
// run them ("Mon..Fri 08:30,20:30"), so that the metrics can say when the
// next check is due and an alert knows when one is missing.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace dce_key_sim {

struct Schedule {
  bool days[7] = {};         // by tm_wday: 0 Sunday ... 6 Saturday
  std::vector<int> minutes;  // after local midnight
};

// "DAYS HH:MM[,HH:MM...]": DAYS is a comma-separated list of days (Mon,
// Tue, ...) and ranges (Mon..Fri). False when `text` is not one.
bool ParseSchedule(const std::string &text, Schedule *schedule);

// The first scheduled instant after `after`, in local time (a time that a
// clock change skips is taken as the C library normalises it); -1 when the
// schedule names none within a week.
std::time_t NextDue(const Schedule &schedule, std::time_t after);

}  // namespace dce_key_sim
