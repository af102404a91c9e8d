#include "tests/support/full_stdout.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "public/file/file.h"
#include "tests/support/thread_state.h"

namespace testing_support {

FullStdout::FullStdout() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  static const char kFill[4096] = {};
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  while (write(ends[1], kFill, sizeof kFill) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  m_own = dup(STDOUT_FILENO);
  if (m_own < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  m_read = ends[0];
  m_write = ends[1];
}

FullStdout::~FullStdout() {
  Drain();
  if (m_own >= 0) close(m_own);
}

void FullStdout::Drain() {
  if (m_read < 0) return;
  dup2(m_own, STDOUT_FILENO);
  close(m_write);
  char bytes[4096];
  ssize_t n;
  while ((n = read(m_read, bytes, sizeof bytes)) > 0) {
    // The pipe was filled with NUL bytes: only what came after them is passed on.
    ssize_t from = 0;
    while (from < n && bytes[from] == '\0') ++from;
    Quor_R12::WriteAll(STDOUT_FILENO, bytes + from, static_cast<std::size_t>(n - from));
  }
  close(m_read);
  m_read = m_write = -1;
}

bool BlockedWriting(long tid, int fd) {
  long first = -1;
  return SyscallOf(tid, &first) == SYS_write && first == fd;
}

}  // namespace testing_support
