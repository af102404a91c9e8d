#include "public/log/write_signals.h"

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <pthread.h>

namespace Quor_R12 {

namespace {

// Each signal with the error of the failed write that raises it; 0 for
// SIGTTOU, which the terminal does not send while it is blocked.
struct WriteSignal {
  int signal;
  int error;
};
constexpr WriteSignal kWriteSignals[] = {{SIGPIPE, EPIPE}, {SIGXFSZ, EFBIG}, {SIGTTOU, 0}};
constexpr std::size_t kCount = sizeof kWriteSignals / sizeof kWriteSignals[0];

thread_local bool t_raised[kCount] = {};  // by our writes, since the outer one began

sigset_t AllWriteSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const WriteSignal &s : kWriteSignals) sigaddset(&set, s.signal);
  return set;
}

void Consume(int signal) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  static const timespec kNoWait = {0, 0};
  while (sigtimedwait(&only, nullptr, &kNoWait) < 0 && errno == EINTR) {
  }
}

}  // namespace

void WriteSignalShield::BlockOurs() {
  for (bool &raised : t_raised) raised = false;
  sigset_t ours = AllWriteSignals();
  pthread_sigmask(SIG_BLOCK, &ours, &m_hostMask);
  sigemptyset(&m_pendingBefore);
  // Only a signal that the host blocks itself can be pending already.
  for (const WriteSignal &s : kWriteSignals) {
    if (sigismember(&m_hostMask, s.signal) == 1) {
      sigpending(&m_pendingBefore);
      break;
    }
  }
}

void WriteSignalShield::RestoreHost() {
  int error = errno;
  sigset_t pending, unblock;
  sigemptyset(&pending);
  sigemptyset(&unblock);
  bool looked = false;
  for (std::size_t i = 0; i < kCount; ++i) {
    int signal = kWriteSignals[i].signal;
    // Only a failed write of ours can have raised it.
    if (t_raised[i] && sigismember(&m_pendingBefore, signal) != 1) {
      if (!looked) looked = sigpending(&pending) == 0;
      if (sigismember(&pending, signal) == 1) Consume(signal);
    }
    if (sigismember(&m_hostMask, signal) != 1) sigaddset(&unblock, signal);
  }
  if (!sigisemptyset(&unblock)) pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  errno = error;
}

void NoteFailedWrite(int error) {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (error != 0 && kWriteSignals[i].error == error) t_raised[i] = true;
  }
}

}  // namespace Quor_R12
