#include "public/log/stdout_writer.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "public/log/log_file.h"

namespace Quor_R12 {

namespace {

thread_local int t_shields = 0;            // shields alive in this thread
thread_local bool t_writeFailed = false;   // since the outer one began

sigset_t PipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool Pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeShield::SigpipeShield() {
  if (t_shields++ > 0) return;
  m_outer = true;
  t_writeFailed = false;
  sigset_t pipeOnly = PipeOnly(), before;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  // Only where the host blocks SIGPIPE itself can one be pending already.
  m_hostBlocks = sigismember(&before, SIGPIPE) == 1;
  m_pendingBefore = m_hostBlocks && Pending();
}

SigpipeShield::~SigpipeShield() {
  --t_shields;
  if (!m_outer) return;
  int error = errno;
  sigset_t pipeOnly = PipeOnly();
  // Only a failed write can have raised SIGPIPE.
  if (t_writeFailed && !m_pendingBefore && Pending()) {
    static const timespec kNoWait = {0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &kNoWait) < 0 && errno == EINTR) {
    }
  }
  if (!m_hostBlocks) pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  errno = error;
}

bool WriteToStdout(const char *data, std::size_t length) {
  SigpipeShield shield;
  // Flushing stdio first keeps the host's own text ahead of our bytes.
  bool flushed = __fpending(stdout) == 0 || std::fflush(stdout) == 0;
  bool written = WriteAll(STDOUT_FILENO, data, length);
  if (!flushed || !written) t_writeFailed = true;
  return written;
}

}  // namespace Quor_R12
