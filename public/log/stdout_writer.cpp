#include "public/log/stdout_writer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "public/log/log_file.h"

namespace Quor_R12 {

bool WriteToStdout(const char *data, std::size_t length) {
  sigset_t pipeOnly, before;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  // Where the host blocks SIGPIPE itself, one may be pending already; where
  // it does not, none can be pending for this thread.
  bool hostBlocks = sigismember(&before, SIGPIPE) == 1;
  bool pendingBefore = false;
  if (hostBlocks) {
    sigset_t pending;
    pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  // Flushing stdio first keeps the host's own text ahead of our bytes.
  bool flushFailed = __fpending(stdout) > 0 && std::fflush(stdout) != 0;
  bool written = WriteAll(STDOUT_FILENO, data, length);
  int error = errno;

  // Only a failed write can have raised SIGPIPE.
  if ((flushFailed || !written) && !pendingBefore) {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      static const timespec kNoWait = {0, 0};
      while (sigtimedwait(&pipeOnly, nullptr, &kNoWait) < 0 && errno == EINTR) {
      }
    }
  }
  if (!hostBlocks) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return written;
}

}  // namespace Quor_R12
