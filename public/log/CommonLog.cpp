#include "public/log/CommonLog.h"

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "public/log/log_file.h"
#include "public/log/log_line.h"

namespace Quor_R12 {

namespace {

// Our bytes go to the descriptor directly; flushing stdio first keeps the
// host's own pending standard-output text ahead of them.
void WriteToStdout(const char *data, std::size_t length) {
  if (__fpending(stdout) > 0) std::fflush(stdout);
  WriteAll(STDOUT_FILENO, data, length);
}

// A plain note on standard output about the log file itself, cut to fit.
__attribute__((format(printf, 1, 2))) void WriteNote(const char *format, ...) {
  char note[kLogFileNameSize + 128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(note, sizeof note, format, args);
  va_end(args);
  WriteToStdout(note, n < 0 ? 0 : std::min<std::size_t>(n, sizeof note - 1));
}

}  // namespace

CCommonLog &CCommonLog::GetInstance() {
  static CCommonLog instance;
  return instance;
}

CCommonLog::CCommonLog() = default;

// The file stays open to the end: every line is already flushed to it.
CCommonLog::~CCommonLog() = default;

void CCommonLog::SetLogLevel(ELOGLEVEL logLevel) {
  std::lock_guard<std::mutex> lock(m_mutexLog);
  m_logLevel.store(logLevel, std::memory_order_relaxed);
}

void CCommonLog::SetLogPath(std::string &refLogPath) {
  std::string whyNotMoved, fileName;
  {
    std::lock_guard<std::mutex> lock(m_mutexLog);
    if (m_log_flag) return;
    m_log_flag = true;
    m_log_path = refLogPath;
    if (m_logHandler >= 0 && !m_log_path.empty()) whyNotMoved = MoveLogFileTo(m_log_path);
    fileName = m_logFileName;
  }
  // Written outside the lock, which WriteLog takes itself.
  if (!whyNotMoved.empty()) {
    WriteLog(LOG_WARNING, "[%s:%d] [%s] log file %s stays where it is: %s", QUOR_LOG_POS,
             fileName.c_str(), whyNotMoved.c_str());
  }
}

std::string CCommonLog::MoveLogFileTo(const std::string &dir) {
  if (SameDirectory(DirectoryOf(m_logFileName), dir)) return "";
  std::string target = AbsolutePath(dir + "/" + BaseNameOf(m_logFileName));
  std::string why = MoveOpenFile(m_logFileName, target, &m_logHandler);
  if (why.empty()) m_logFileName = target;
  return why;
}

bool CCommonLog::OpenLogFile(const std::tm &when) {
  std::string name = LogFileName(m_log_path, when);
  m_logHandler = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (m_logHandler < 0) {
    WriteNote("fopen: %s failed\n", name.c_str());
    return false;
  }
  m_logFileName = AbsolutePath(name);
  return true;
}

void CCommonLog::WriteLog(ELOGLEVEL logLevel, const char *fmt, ...) {
  if (!Enabled(logLevel)) return;

  // Format once, outside the lock; both outputs get the same bytes.
  const LogStamp &stamp = CurrentStamp();
  char line[kLogLineSize];
  va_list args;
  va_start(args, fmt);
  std::size_t length = FormatLogLine(line, logLevel, stamp, fmt, args);
  va_end(args);

  std::lock_guard<std::mutex> lock(m_mutexLog);
  if (m_logHandler < 0 && !OpenLogFile(stamp.local)) return;
  WriteToStdout(line, length);
  bool written = WriteAll(m_logHandler, line, length);
  // Lines missing from the file (a full disk) are said once per streak.
  if (!written && !m_fileWriteFailing) {
    WriteNote("log file %s: write failed: %s; lines are missing from it\n", m_logFileName.c_str(),
              std::strerror(errno));
  }
  m_fileWriteFailing = !written;
}

}  // namespace Quor_R12
