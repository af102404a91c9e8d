// Signals that the library's own writes can raise in the host: SIGPIPE when
// the reader of standard output has gone, SIGXFSZ when a file would grow past
// the host's file-size limit, SIGTTOU when standard output is a terminal with
// TOSTOP and the host is a background job. None may kill or stop the host,
// and none may be taken from it when it was not ours.
#pragma once

#include <csignal>

#include "public/log/line/thread_local_address.h"

namespace Quor_R12 {

// While a shield lives, SIGPIPE, SIGXFSZ and SIGTTOU are blocked in this
// thread; a blocked SIGTTOU is never raised, the terminal takes the write. When
// it ends, each of them that one of our writes raised meanwhile is consumed;
// one the host already had pending, or one that became pending while none of
// our writes raised it, stays pending. The thread's mask is then as before.
// Shields nest without a system call: an inner one only counts itself in
// and out of a thread-local, and the library holds one around each call,
// so its lines pay no system call for this.
class WriteSignalShield {
 public:
  // A nested shield (every line inside a call) only counts, inline; the
  // outer one's work sits out of line, so the count pays no call or frame.
  WriteSignalShield() : m_shields(AddressOnce(t_shields)) {
    if ((*m_shields)++ > 0) return;
    m_outer = true;
    BlockOurs();
  }
  ~WriteSignalShield() {
    --*m_shields;
    if (m_outer) RestoreHost();
  }
  WriteSignalShield(const WriteSignalShield &) = delete;
  WriteSignalShield &operator=(const WriteSignalShield &) = delete;

 private:
  // The outer shield's work: block ours, noting what was pending; then
  // consume what our writes raised and give the host its mask back. What
  // they note is the thread's, not the shield's: a line's frame holds no
  // signal sets (and so needs no stack canary for them).
  __attribute__((noinline, cold)) static void BlockOurs();
  __attribute__((noinline, cold)) static void RestoreHost();

  inline static thread_local int t_shields = 0;  // shields alive in this thread

  int *m_shields;        // t_shields, reached once
  bool m_outer = false;  // this shield blocked and will unblock
};

// Tells the shield that one of our writes failed with `error`: a write that
// fails with EPIPE raised SIGPIPE, one that fails with EFBIG raised SIGXFSZ.
void NoteFailedWrite(int error);

// WriteAll, telling the WriteSignalShield of a failure.
bool WriteAllNoted(int fd, const char *data, std::size_t length);

}  // namespace Quor_R12
