// Reading log lines and log file names back: the inverses of
// log_line.h's formatters, for whoever reads the log (the operator's
// check, the tests). The shared library only writes lines and links none
// of this.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "public/log/line/log_line.h"

namespace Quor_R12 {

// The parts of one line that FormatLogLine wrote around a message that
// begins with its position, "[file:line] [function] " (or without the
// blank between the brackets), as the library's messages all do.
struct LogLineParts {
  int32_t level = 0;         // the level its prefix names; 0 for "[N]" (any unknown level)
  std::tm local = {};        // the stamp's date and time (tm_year .. tm_sec)
  unsigned long thread = 0;  // the stamp's thread
  std::string position;      // "file:line"
  std::string function;
  std::string message;  // after the function's bracket and one blank
};

// The inverse of FormatLogLine: the parts of `line` (one line's bytes,
// with or without its newline). False for any other line, such as one
// the library writes to standard output directly.
bool ParseLogLine(const std::string &line, LogLineParts *parts);

// The inverse of LogFileName for a bare name: true when `name` is a log
// file's name, and then (if `when` is given) its date and time.
bool ParseLogFileName(const std::string &name, std::tm *when = nullptr);

// The names in the directory `dir` that ParseLogFileName accepts, sorted
// (empty when it cannot be read).
std::vector<std::string> LogFilesIn(const std::string &dir);

}  // namespace Quor_R12
