// Process-wide logger: every line goes to standard output and to one log file.
//
// A line reads: colour prefix, " [yyyymmdd][hh:mm:ss][thread] ", message,
// ESC "[0m", " \n". Both outputs receive the same bytes, each line whole.
// The log file is opened (for appending) at the first line that passes the
// level mask, named "Quor_R12_<date>_<time>.log" in the log path, or in the
// working directory while no path is set; when it cannot be opened, the line
// goes to standard output alone, after an "fopen: <name> failed" note, and
// the next line tries again. It stays open until the library is
// unloaded or the process exits; where a line is being written at that moment
// (or, in a forked child, was when the child was made), the kernel closes it.
// The logger itself is never destroyed, so that a thread still in a line or
// a call made after the exit-time clean-up finds it whole; from then on it
// writes no line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "public/file/status.h"
#include "public/file/trusted_file.h"
#include "public/log/line/kept_line.h"
#include "public/log/line/log_level.h"
#include "public/log/line/log_position.h"
#include "public/log/stdout_hold.h"

namespace Quor_R12 {

class CCommonLog {
 public:
  static CCommonLog &GetInstance();
  ~CCommonLog() = default;
  CCommonLog(const CCommonLog &) = delete;
  CCommonLog &operator=(const CCommonLog &) = delete;

  // Replaces the whole mask; any value is accepted.
  void SetLogLevel(ELOGLEVEL logLevel);

  // Only the first call in the process counts. When that path is not empty
  // and the log file is already open elsewhere, the file moves there. The
  // directory must be one that root may write to safely and that
  // `configWriters` (who, besides the effective user and root, may change
  // the setting) could already write; otherwise the log stays in the
  // working directory, with a warning that says why.
  void SetLogPath(std::string &refLogPath, const Writers &configWriters = Writers());

  // Writes one printf-style line when `logLevel` passes the mask.
  void WriteLog(ELOGLEVEL logLevel, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

  // Puts `line` for `first` and `second` and writes it, for hot callers
  // whose fixed text is made at compile time (see kept_line.h). The level
  // mask is the caller's to have checked.
  template <const auto &Text>
  void WriteKept(KeptLine<Text> &line, uint32_t first, uint32_t second) {
    std::size_t length = line.Put(first, second);
    Emit(line.local(), line.data(), length);
  }

  // While the card does not decode, standard output may not hold up the
  // load: from HoldStdout until ReleaseStdout it gets a line only when it can
  // take it without blocking, and the lines it could not take wait, in
  // order, until the release writes them (see StdoutHold). The log file
  // gets every line at once, as always.
  void HoldStdout();
  void ReleaseStdout();

  // Closes the log file for good, at the library's unloading or the
  // process's exit (never waiting for the lock; see CommonLog.cpp).
  void CloseForGood();
  bool ClosedForGood() const { return m_closedForGood.load(); }

  // True when a line at `logLevel` would be written; lets hot callers skip
  // argument preparation.
  bool Enabled(ELOGLEVEL logLevel) const { return (m_logLevel.load(std::memory_order_relaxed) & logLevel) != 0; }

 private:
  CCommonLog();

  // Writes a whole line (see PutLineHead in log_line.h) to both outputs,
  // opening the log file first, named from `when`, its stamp's time.
  void Emit(const std::tm &when, const char *line, std::size_t length);
  // Writes to standard output, under the lock and a WriteSignalShield.
  void ToStdout(const char *data, std::size_t length);
  // Says on standard output that a line did not reach the log file (errno
  // says why). Out of line: a line's frame holds no text of it.
  __attribute__((noinline, cold)) void NoteFileWriteFailed();
  // Opens the log file named from `when`; reports a failure on stdout.
  bool OpenLogFile(const std::tm &when);
  // Opens and judges the log path as the log's directory (m_logDir), or
  // says why it may not be.
  Status OpenLogDirectory();
  // Moves the open log file into m_logDir, or says why it could not.
  Status MoveLogFileTo();

  std::atomic<int32_t> m_logLevel{LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG};
  int m_logHandler = -1;  // descriptor of the open log file
  std::mutex m_mutexLog;  // guards the file, the path and mask updates
  std::string m_log_path;
  bool m_log_flag = false;                   // a path has been accepted
  Writers m_configWriters;                   // who may change the setting that gave the path
  int m_logDir = -1;                         // the judged log path, while the log file is not in it yet
  bool m_logDirMissing = false;              // the log path could not be opened at its last judgment
  std::string m_logFileName;                 // absolute name of the open log file
  bool m_fileWriteFailing = false;           // the last write to the file failed
  std::atomic<bool> m_closedForGood{false};  // no line is written any more
  StdoutHold m_stdoutHold;                   // while the card does not decode
};

}  // namespace Quor_R12
