/*
 * Turns a weekly schedule text into day flags and minutes after midnight, and searches those for
 * the next due time. ParseSchedule cuts the text at its single space, then cuts each half at its
 * commas and checks the items one by one. NextDue works from the filled Schedule alone and needs
 * no order among its minutes.
 */
#include "tools/dce-key-sim/schedule.h"

#include <regex>
#include <sstream>
#include <vector>

namespace dce_key_sim {

namespace {

// The caller's pattern checks only the letter case and length, so a name like "Abc" reaches this
// point and gets -1.
int Day(const std::string &name) {
  static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int d = 0; d < 7; ++d) {
    if (name == kDays[d]) return d;
  }
  return -1;
}

// `text` cut at each comma; "" items where commas meet or end it.
std::vector<std::string> Items(const std::string &text) {
  std::vector<std::string> items;
  // The added comma makes a trailing one count: "Mon," gives "Mon" and "", and the empty item then
  // fails the caller's pattern.
  std::stringstream in(text + ",");
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

}  // namespace

bool ParseSchedule(const std::string &text, Schedule *schedule) {
  static const std::regex shape("([^ ]+) ([^ ]+)");
  static const std::regex days("([A-Z][a-z]{2})(\\.\\.([A-Z][a-z]{2}))?");
  static const std::regex time("([01][0-9]|2[0-3]):([0-5][0-9])");
  std::smatch whole, m;
  // A text of the wrong shape leaves *schedule untouched; a bad item further on leaves it partly
  // filled.
  if (!std::regex_match(text, whole, shape)) return false;
  *schedule = Schedule();
  for (const std::string &item : Items(whole[1].str())) {
    if (!std::regex_match(item, m, days)) return false;
    int first = Day(m[1].str()), last = m[3].matched ? Day(m[3].str()) : first;
    if (first < 0 || last < 0) return false;
    for (int d = first;; d = (d + 1) % 7) {  // Fri..Mon runs over the weekend
      schedule->days[d] = true;
      if (d == last) break;
    }
  }
  for (const std::string &item : Items(whole[2].str())) {
    if (!std::regex_match(item, m, time)) return false;
    schedule->minutes.push_back(std::stoi(m[1].str()) * 60 + std::stoi(m[2].str()));
  }
  return true;
}

std::time_t NextDue(const Schedule &schedule, std::time_t after) {
  std::tm today = {};
  localtime_r(&after, &today);
  std::time_t next = -1;
  // Day 7 is today's weekday again: with only Mon 08:30, asked on a Monday at 09:00, day 0 is past
  // and day 7 gives the answer.
  for (int day = 0; day <= 7; ++day) {
    for (int minute : schedule.minutes) {
      std::tm due = today;
      due.tm_mday += day;
      due.tm_hour = minute / 60;
      due.tm_min = minute % 60;
      due.tm_sec = 0;
      // Today's daylight-saving flag may not hold on the due day, so mktime has to work it out for
      // each candidate.
      due.tm_isdst = -1;
      std::time_t t = mktime(&due);  // sets tm_wday
      if (t != -1 && t > after && schedule.days[due.tm_wday] && (next == -1 || t < next)) next = t;
    }
  }
  return next;
}

}  // namespace dce_key_sim
