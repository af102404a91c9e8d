#include "public/log/write_signals.h"

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <pthread.h>

#include "public/file/file.h"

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

// Of each signal, by its place in kWriteSignals, since the outer shield began:
struct SignalState {
  bool raised = false;         // by a failed write of ours
  bool hostBlocks = false;     // the host blocked it before the shield
  bool pendingBefore = false;  // it was pending then
};
thread_local SignalState t_state[kCount];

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
  sigset_t ours = AllWriteSignals(), hostMask, pending;
  pthread_sigmask(SIG_BLOCK, &ours, &hostMask);
  sigemptyset(&pending);
  bool anyBlocked = false;
  for (std::size_t i = 0; i < kCount; ++i) {
    t_state[i].raised = false;
    t_state[i].hostBlocks = sigismember(&hostMask, kWriteSignals[i].signal) == 1;
    anyBlocked = anyBlocked || t_state[i].hostBlocks;
  }
  // Only a signal that the host blocks itself can be pending already.
  if (anyBlocked) sigpending(&pending);
  for (std::size_t i = 0; i < kCount; ++i) {
    t_state[i].pendingBefore = sigismember(&pending, kWriteSignals[i].signal) == 1;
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
    const SignalState &state = t_state[i];
    // Only a failed write of ours can have raised it.
    if (state.raised && !state.pendingBefore) {
      if (!looked) looked = sigpending(&pending) == 0;
      if (sigismember(&pending, signal) == 1) Consume(signal);
    }
    if (!state.hostBlocks) sigaddset(&unblock, signal);
  }
  if (!sigisemptyset(&unblock)) pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  errno = error;
}

void NoteFailedWrite(int error) {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (error != 0 && kWriteSignals[i].error == error) t_state[i].raised = true;
  }
}

bool WriteAllNoted(int fd, const char *data, std::size_t length) {
  if (WriteAll(fd, data, length)) return true;
  NoteFailedWrite(errno);
  return false;
}

}  // namespace Quor_R12
