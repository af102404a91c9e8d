#include "src/readers/log_line_parse.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace Quor_R12 {

namespace {

// Reads a line's pieces from the front, each step false when the text
// does not follow.
class Reader {
 public:
  explicit Reader(const std::string &text) : m_text(text) {}
  bool Literal(const char *literal) {
    std::size_t length = std::char_traits<char>::length(literal);
    if (m_text.compare(m_at, length, literal) != 0) return false;
    m_at += length;
    return true;
  }
  // `count` decimal digits.
  bool Digits(std::size_t count, int *value) {
    unsigned long long v = 0;
    if (!Number(count, count, &v)) return false;
    *value = static_cast<int>(v);
    return true;
  }
  // From 1 to `most` decimal digits.
  bool Number(std::size_t least, std::size_t most, unsigned long long *value) {
    std::size_t n = 0;
    *value = 0;
    while (n < most && m_at + n < m_text.size() && m_text[m_at + n] >= '0' && m_text[m_at + n] <= '9') {
      *value = *value * 10 + static_cast<unsigned>(m_text[m_at + n] - '0');
      ++n;
    }
    m_at += n;
    return n >= least;
  }
  // "[text]"; the text has no ']'.
  bool Bracketed(std::string *text) {
    if (!Literal("[")) return false;
    std::size_t end = m_text.find(']', m_at);
    if (end == std::string::npos) return false;
    *text = m_text.substr(m_at, end - m_at);
    m_at = end + 1;
    return true;
  }
  // The rest up to `suffix`, which must end the text.
  bool RestBefore(const std::string &suffix, std::string *rest) {
    if (m_text.size() < m_at + suffix.size() ||
        m_text.compare(m_text.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return false;
    }
    *rest = m_text.substr(m_at, m_text.size() - suffix.size() - m_at);
    m_at = m_text.size();
    return true;
  }
  bool AtEnd() const { return m_at == m_text.size(); }

 private:
  const std::string &m_text;
  std::size_t m_at = 0;
};

// The date "yyyymmdd" and, after `between`, the time "hhmmss" with `colon`
// between its fields.
bool ReadDateTime(Reader *in, const char *between, const char *colon, std::tm *local) {
  int year, month, day, hour, minute, second;
  if (!in->Digits(4, &year) || !in->Digits(2, &month) || !in->Digits(2, &day) || !in->Literal(between) ||
      !in->Digits(2, &hour) || !in->Literal(colon) || !in->Digits(2, &minute) || !in->Literal(colon) ||
      !in->Digits(2, &second)) {
    return false;
  }
  *local = {};
  local->tm_year = year - 1900;
  local->tm_mon = month - 1;
  local->tm_mday = day;
  local->tm_hour = hour;
  local->tm_min = minute;
  local->tm_sec = second;
  return true;
}

// "file:line", the line a number.
bool IsPosition(const std::string &text) {
  std::size_t colon = text.rfind(':');
  return colon != std::string::npos && colon + 1 < text.size() &&
         text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

}  // namespace

bool ParseLogLine(const std::string &line, LogLineParts *parts) {
  std::size_t newline = line.find('\n');
  if (newline != std::string::npos && newline + 1 != line.size()) return false;  // more than one line
  Reader in(line);
  LogLineParts out;
  // A level is one bit; any other value has the prefix of level 0.
  for (int bit = 0; bit < 31 && out.level == 0; ++bit) {
    const char *prefix = LevelPrefix(int32_t{1} << bit);
    if (std::strcmp(prefix, LevelPrefix(0)) != 0 && in.Literal(prefix)) out.level = int32_t{1} << bit;
  }
  if (out.level == 0 && !in.Literal(LevelPrefix(0))) return false;
  unsigned long long thread = 0;
  if (!in.Literal(" [") || !ReadDateTime(&in, "][", ":", &out.local) || !in.Literal("][") ||
      !in.Number(1, 20, &thread) || !in.Literal("] ") || !in.Bracketed(&out.position) || !IsPosition(out.position)) {
    return false;
  }
  out.thread = static_cast<unsigned long>(thread);
  in.Literal(" ");
  const std::string trailer = kLogLineTrailer;
  std::string rest;
  if (!in.Bracketed(&out.function) || !in.Literal(" ") ||
      !(in.RestBefore(trailer, &rest) || in.RestBefore(trailer.substr(0, trailer.size() - 1), &rest))) {
    return false;
  }
  out.message = rest;
  *parts = out;
  return true;
}

bool ParseLogFileName(const std::string &name, std::tm *when) {
  Reader in(name);
  std::tm local;
  if (!in.Literal(kLogFilePrefix) || !ReadDateTime(&in, "_", "", &local) || !in.Literal(".log") || !in.AtEnd()) {
    return false;
  }
  if (when != nullptr) *when = local;
  return true;
}

std::vector<std::string> LogFilesIn(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    if (ParseLogFileName(e->d_name)) names.push_back(e->d_name);
  }
  if (d != nullptr) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Quor_R12
