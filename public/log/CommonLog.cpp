#include "public/log/CommonLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "public/file/file.h"
#include "public/log/line/log_line.h"
#include "public/log/line/printable.h"
#include "public/log/log_file.h"
#include "public/log/stdout_writer.h"
#include "public/log/write_signals.h"

namespace Quor_R12 {

namespace {

// A plain note for standard output about the log file itself.
__attribute__((format(printf, 1, 2))) std::string Note(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string note(n < 0 ? 0 : static_cast<std::size_t>(n) + 1, '\0');
  if (n > 0) std::vsnprintf(&note[0], note.size(), format, again);
  va_end(again);
  note.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return note;
}

}  // namespace

CCommonLog &CCommonLog::GetInstance() {
  // Built in place and never destroyed (see the header).
  alignas(CCommonLog) static unsigned char storage[sizeof(CCommonLog)];
  static CCommonLog *instance = new (storage) CCommonLog;
  return *instance;
}

CCommonLog::CCommonLog() = default;

// Every line is already in the file; closing it matters to a host that
// unloads and loads the library again. Unloading and process exit never wait
// for the lock: a forked child inherits it held by a thread that the child
// does not have. Where it is held, the file is left to the kernel. The names
// are released too, as an unloaded library's memory goes with it.
void CCommonLog::CloseForGood() {
  m_closedForGood.store(true);
  if (!m_mutexLog.try_lock()) return;
  if (m_logHandler >= 0) close(m_logHandler);
  if (m_logDir >= 0) close(m_logDir);
  m_logHandler = -1;
  m_logDir = -1;
  std::string().swap(m_log_path);
  std::string().swap(m_logFileName);
  m_stdoutHold.Forget();
  m_mutexLog.unlock();
}

namespace {

// Made when the library is loaded, so its end comes at the library's
// unloading or the process's exit, before any exit handler that the host
// registered before loading the library.
struct LogFileClosedAtExit {
  ~LogFileClosedAtExit() { CCommonLog::GetInstance().CloseForGood(); }
} g_logFileClosedAtExit;

}  // namespace

void CCommonLog::SetLogLevel(ELOGLEVEL logLevel) {
  std::lock_guard<std::mutex> lock(m_mutexLog);
  m_logLevel.store(logLevel, std::memory_order_relaxed);
}

void CCommonLog::SetLogPath(std::string &refLogPath, const Writers &configWriters) {
  Status used;
  std::string fileName;
  {
    std::lock_guard<std::mutex> lock(m_mutexLog);
    if (m_log_flag) return;
    m_log_flag = true;
    m_log_path = refLogPath;
    m_configWriters = configWriters;
    if (!m_log_path.empty()) used = OpenLogDirectory();
    if (m_logHandler >= 0 && m_logDir >= 0) used = MoveLogFileTo();
    fileName = m_logFileName;
    // Where no file is open yet, a directory that may not hold the log
    // leaves it to the working directory; one that is missing is tried
    // again at each line, as the file's open is.
    if (m_logHandler < 0 && m_logDir < 0 && !used.ok()) {
      if (m_logDirMissing)
        used = Status::Ok();
      else
        m_log_path.clear();
    }
  }
  // Written outside the lock, which WriteLog takes itself.
  if (used.ok()) return;
  if (fileName.empty()) {
    WriteLog(LOG_WARNING, "[%s:%d] [%s] log_path %s is not used: %s; the log stays in the working directory",
             QUOR_LOG_POS, Printable(refLogPath).c_str(), Printable(used.why).c_str());
  } else {
    WriteLog(LOG_WARNING, "[%s:%d] [%s] log file %s stays where it is: %s", QUOR_LOG_POS, Printable(fileName).c_str(),
             Printable(used.why).c_str());
  }
}

Status CCommonLog::OpenLogDirectory() {
  // The log's place is a setting: who may change it may not reach further
  // through it than they already do.
  TrustedPath dir = OpenDirectoryNamedBy(m_log_path, m_configWriters);
  m_logDirMissing = dir.error != 0;
  if (!dir.status.ok()) return dir.status;
  m_logDir = dir.Release();
  return Status::Ok();
}

Status CCommonLog::MoveLogFileTo() {
  int dir = m_logDir;
  m_logDir = -1;
  Status moved;
  if (!SameDirectory(DirectoryOf(m_logFileName), dir)) {
    std::string name = BaseNameOf(m_logFileName);
    std::string target = AbsolutePath(m_log_path + "/" + name);
    WriteSignalShield shield;  // the copy writes too
    moved = MoveOpenFile(m_logFileName, dir, name, target, &m_logHandler);
    if (moved.ok()) m_logFileName = target;
  }
  close(dir);
  return moved;
}

bool CCommonLog::OpenLogFile(const std::tm &when) {
  std::string name = LogFileName(m_log_path, when);
  // The note below names the file; why it failed has no place in its text.
  Status opened = Status::Ok();
  if (m_log_path.empty()) {
    opened = OpenLogFileAt(AT_FDCWD, name, &m_logHandler);
  } else {
    if (m_logDir < 0) opened = OpenLogDirectory();
    if (opened.ok()) opened = OpenLogFileAt(m_logDir, BaseNameOf(name), &m_logHandler);
  }
  if (!opened.ok()) {
    std::string note = Note("fopen: %s failed\n", Printable(name).c_str());
    ToStdout(note.data(), note.size());
    return false;
  }
  if (m_logDir >= 0) close(m_logDir);
  m_logDir = -1;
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
  Emit(stamp.local, line, length);
}

void CCommonLog::HoldStdout() {
  std::lock_guard<std::mutex> lock(m_mutexLog);
  m_stdoutHold.Begin();
}

void CCommonLog::ReleaseStdout() {
  std::lock_guard<std::mutex> lock(m_mutexLog);
  WriteSignalShield shield;
  m_stdoutHold.End();
}

inline void CCommonLog::ToStdout(const char *data, std::size_t length) {
  if (m_stdoutHold.Active()) {
    m_stdoutHold.Write(data, length);
  } else {
    WriteToStdoutUnderShield(data, length);
  }
}

void CCommonLog::Emit(const std::tm &when, const char *line, std::size_t length) {
  std::lock_guard<std::mutex> lock(m_mutexLog);
  WriteSignalShield shield;
  // After the exit-time clean-up no line is written anywhere. Otherwise a
  // log file that cannot be opened costs the file its line, never standard
  // output: the line after the fopen note may be the only word on why the
  // call fails.
  bool fileOpen = m_logHandler >= 0;
  if (!fileOpen) {
    if (m_closedForGood.load()) return;
    fileOpen = OpenLogFile(when);
  }
  ToStdout(line, length);
  if (!fileOpen) return;
  bool written = WriteAllNoted(m_logHandler, line, length);
  // Lines missing from the file (a full disk) are said once per streak.
  if (!written && !m_fileWriteFailing) NoteFileWriteFailed();
  m_fileWriteFailing = !written;
}

void CCommonLog::NoteFileWriteFailed() {
  std::string note = Note("log file %s: write failed: %s; lines are missing from it\n",
                          Printable(m_logFileName).c_str(), std::strerror(errno));
  ToStdout(note.data(), note.size());
}

}  // namespace Quor_R12
