#include "tools/dce-key-sim/schedule.h"

#include <regex>
#include <sstream>
#include <vector>

#include "src/contract/config_file.h"

using dce_key::contract::ConfigFile;
using dce_key::contract::ReadConfigFile;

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

std::tm Local(std::time_t at) {
  std::tm local = {};
  localtime_r(&at, &local);
  return local;
}

std::string Text(const std::tm &local, const char *format) {
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

int Date(const std::tm &local) { return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday; }

bool IsHolidayDate(const Schedule &schedule, const std::tm &local) { return schedule.holidays.count(Date(local)) != 0; }

bool HasSession(const Schedule &schedule, const std::tm &local) {
  return schedule.days[local.tm_wday] && !IsHolidayDate(schedule, local);
}

// `minute` on the local day of `day`; its tm in `out`.
std::time_t OnDay(const std::tm &day, int minute, std::tm *out) {
  *out = day;
  out->tm_hour = minute / 60;
  out->tm_min = minute % 60;
  out->tm_sec = 0;
  out->tm_isdst = -1;
  return mktime(out);  // sets tm_wday
}

// "YYYY-MM-DD" as YYYYMMDD, 0 when it names no day of the calendar.
int ParseDate(const std::string &text) {
  static const std::regex shape("([0-9]{4})-([0-9]{2})-([0-9]{2})");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return 0;
  std::tm day = {};
  day.tm_year = std::stoi(m[1].str()) - 1900;
  day.tm_mon = std::stoi(m[2].str()) - 1;
  day.tm_mday = std::stoi(m[3].str());
  day.tm_hour = 12;
  day.tm_isdst = -1;
  std::tm asked = day;
  // mktime moves February 30 to March: only a day it leaves is real.
  if (mktime(&day) == -1 || day.tm_mday != asked.tm_mday || day.tm_mon != asked.tm_mon || asked.tm_year < 1) return 0;
  return Date(day);
}

}  // namespace

bool ParseSchedule(const std::string &text, Schedule *schedule) {
  static const std::regex days("([A-Z][a-z]{2})(\\.\\.([A-Z][a-z]{2}))?");
  static const std::regex time("([01][0-9]|2[0-3]):([0-5][0-9])");
  // Cut by hand: a regex over the whole text recurses once per character.
  std::size_t first = text.find(' ');
  std::size_t second = first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
  if (first == std::string::npos || first == 0) return false;
  const std::string dayList = text.substr(0, first);
  const std::string timeList =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  const std::string datesFile = second == std::string::npos ? "" : text.substr(second + 1);
  if (second != std::string::npos && (datesFile.empty() || datesFile[0] != '/')) return false;
  *schedule = Schedule();
  std::smatch m;
  for (const std::string &item : Items(dayList)) {
    if (!std::regex_match(item, m, days)) return false;
    int from = Day(m[1].str()), to = m[3].matched ? Day(m[3].str()) : from;
    if (from < 0 || to < 0) return false;
    for (int d = from;; d = (d + 1) % 7) {  // Fri..Mon runs over the weekend
      schedule->days[d] = true;
      if (d == to) break;
    }
  }
  for (const std::string &item : Items(timeList)) {
    if (!std::regex_match(item, m, time)) return false;
    schedule->minutes.push_back(std::stoi(m[1].str()) * 60 + std::stoi(m[2].str()));
  }
  schedule->datesFile = datesFile;
  return true;
}

std::string ReadDates(Schedule *schedule) {
  if (schedule->datesFile.empty()) return "";
  const std::string &path = schedule->datesFile;
  ConfigFile file = ReadConfigFile(path);
  if (file.outcome == ConfigFile::kCannotOpen) return "cannot read the dates file " + path + " of --schedule";
  if (file.outcome != ConfigFile::kRead) return "refusing the dates file " + path + " of --schedule: " + file.reason;
  std::istringstream lines(file.text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::size_t start = line.find_first_not_of(" \t\r"), end = line.find_last_not_of(" \t\r");
    if (start == std::string::npos) continue;
    const std::string text = line.substr(start, end - start + 1);
    int date = ParseDate(text);
    if (date == 0) {
      return "the dates file " + path + " of --schedule: line " + std::to_string(number) + " holds '" + text +
             "', not a date YYYY-MM-DD";
    }
    schedule->holidays.insert(date);
  }
  return "";
}

bool IsHoliday(const Schedule &schedule, std::time_t at) { return IsHolidayDate(schedule, Local(at)); }

std::time_t NextDue(const Schedule &schedule, std::time_t after) {
  const std::tm today = Local(after);
  std::time_t next = -1;
  // A week, and a day more for each day without a session in the dates file.
  const int days = 7 + static_cast<int>(schedule.holidays.size());
  for (int day = 0; day <= days && next == -1; ++day) {
    std::tm date = today;
    date.tm_mday += day;
    for (int minute : schedule.minutes) {
      std::tm due;
      std::time_t t = OnDay(date, minute, &due);
      if (t != -1 && t > after && HasSession(schedule, due) && (next == -1 || t < next)) next = t;
    }
  }
  return next;
}

std::string NotDue(const Schedule &schedule, std::time_t at, std::time_t now) {
  const std::tm session = Local(at);
  const std::string day = Text(session, "%a %Y-%m-%d");
  if (IsHolidayDate(schedule, session)) return day + " has no session: a holiday in " + schedule.datesFile;
  if (!schedule.days[session.tm_wday]) return day + " has no session by --schedule";
  std::time_t due = -1;
  for (int minute : schedule.minutes) {
    std::tm when;
    std::time_t t = OnDay(session, minute, &when);
    if (t != -1 && t <= at && t > due) due = t;
  }
  const std::string of = "the session of " + Text(session, "%Y-%m-%d %H:%M:%S");
  if (due == -1) return "the schedule has no check before " + of;
  if (now > at) return of + " has begun";
  if (now < due) return "the check for " + of + " is due at " + Text(Local(due), "%H:%M:%S");
  return "";
}

}  // namespace dce_key_sim
