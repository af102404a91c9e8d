// The weekly times at which a host's checks are due, as the example timers
// run them ("Mon..Fri 08:30,20:30"), with the days without a session that
// a dates file names (exchange holidays): so that the metrics can say when
// the next check is due, an alert knows when one is missing, and a check
// started late (after downtime) knows whether one is due at all.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace dce_key_sim {

struct Schedule {
  bool days[7] = {};         // by tm_wday: 0 Sunday ... 6 Saturday
  std::vector<int> minutes;  // after local midnight
  std::string datesFile;     // the days without a session, "" for none
  std::set<int> holidays;    // its dates, as YYYYMMDD
};

// "DAYS HH:MM[,HH:MM...] [DATES-FILE]": DAYS is a comma-separated list of
// days (Mon, Tue, ...) and ranges (Mon..Fri); DATES-FILE, an absolute path,
// is read by ReadDates. False when `text` is not one.
bool ParseSchedule(const std::string &text, Schedule *schedule);

// Reads the schedule's dates file, when it names one: one date YYYY-MM-DD
// a line, '#' starting a comment, blank lines allowed. It is read by the
// library's rule for config.ini (trusted_file.h), since whoever may change
// it may silence the checks. "" when read, otherwise why not.
std::string ReadDates(Schedule *schedule);

// Whether the local day of `at` is one of the dates file's.
bool IsHoliday(const Schedule &schedule, std::time_t at);

// The first scheduled instant after `after` on a day with a session, in
// local time (a time that a clock change skips is taken as the C library
// normalises it); -1 when the schedule names none.
std::time_t NextDue(const Schedule &schedule, std::time_t after);

// Why no check is due at `now` for the session that starts at `at`, ""
// when one is. A check is due from the last scheduled time of the
// session's day before it until the session begins, on a day with a
// session: a check started late, after downtime, never judges a session
// that has begun, one whose check is not yet due (its key file is
// normally not there yet), or a day without one.
std::string NotDue(const Schedule &schedule, std::time_t at, std::time_t now);

}  // namespace dce_key_sim
