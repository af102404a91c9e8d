// The bytes of one log line and the log file's name, kept apart from the
// logger's locking and file handling so they can be checked on their own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace Quor_R12 {

constexpr std::size_t kLogLineSize = 2048;     // a whole line, trailer included
constexpr std::size_t kLogFileNameSize = 1024; // a log file name, NUL included

// Colour prefix of a level, e.g. ESC "[31;1m [E]"; unknown levels get "[N]".
const char *LevelPrefix(int32_t level);

// One second of local time, formatted once and shared by all its lines.
struct LogStamp {
  std::time_t second = -1;
  std::tm local = {};
  char text[64] = {};  // "[yyyymmdd][hh:mm:ss]"
  std::size_t length = 0;
};

// The calling thread's stamp for the current second (one clock read).
const LogStamp &CurrentStamp();

// Formats "<prefix> <stamp>[<thread>] <message>" ESC "[0m \n" into `out`
// (kLogLineSize bytes) and returns its length. A message too long for the
// buffer is cut; the line still ends with its colour reset and newline.
std::size_t FormatLogLine(char *out, int32_t level, const LogStamp &stamp,
                          unsigned long thread, const char *fmt, va_list args);

// "<dir>/Quor_R12_yyyymmdd_hhmmss.log", or the bare name when `dir` is
// empty; cut to kLogFileNameSize - 1 characters.
std::string LogFileName(const std::string &dir, const std::tm &when);

}  // namespace Quor_R12
