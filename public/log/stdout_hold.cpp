#include "public/log/stdout_hold.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "public/log/line/log_line.h"
#include "public/log/stdout_writer.h"
#include "public/log/write_signals.h"

namespace Quor_R12 {

namespace {

// The major number of /dev/null, /dev/zero, /dev/full and the other memory
// devices, whose writes never block.
constexpr unsigned kMemoryDevices = 1;
// What a hold reserves, once: a window's lines, several times over.
constexpr std::size_t kWaitingReserve = 16 * 1024;

static_assert(kLogLineSize <= PIPE_BUF, "a line goes to a pipe in one piece");

}  // namespace

void StdoutHold::Begin() {
  struct stat st;
  m_way = Way::kPollFirst;
  if (fstat(STDOUT_FILENO, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ||
      (S_ISCHR(st.st_mode) && major(st.st_rdev) == kMemoryDevices)) {
    m_way = Way::kAsAlways;  // (a closed stdout fails its writes as always)
  } else if (S_ISSOCK(st.st_mode)) {
    m_way = Way::kSend;
  }
  if (m_way != Way::kAsAlways) m_waiting.reserve(kWaitingReserve);
  m_active = m_way != Way::kAsAlways || !m_waiting.empty();
}

void StdoutHold::Write(const char *data, std::size_t length) {
  if (m_way == Way::kAsAlways) {
    // Lines left waiting by a hold whose end could not be made.
    End();
    WriteToStdoutUnderShield(data, length);
    return;
  }
  if (m_waiting.empty()) {
    std::size_t went = WriteNow(data, length);
    data += went;
    length -= went;
  }
  m_waiting.append(data, length);
}

void StdoutHold::End() {
  m_way = Way::kAsAlways;
  m_active = false;
  if (m_waiting.empty()) return;
  WriteToStdoutUnderShield(m_waiting.data(), m_waiting.size());
  m_waiting.clear();
}

void StdoutHold::Forget() {
  m_way = Way::kAsAlways;
  m_active = false;
  std::string().swap(m_waiting);
}

std::size_t StdoutHold::WriteNow(const char *data, std::size_t length) const {
  // The host's own stdio text goes first, and flushing it could block.
  if (__fpending(stdout) != 0) return 0;
  std::size_t went = 0;
  while (went < length) {
    ssize_t n;
    if (m_way == Way::kSend) {
      n = send(STDOUT_FILENO, data + went, length - went, MSG_DONTWAIT);
    } else {
      // Room for one more buffer: a piece of at most PIPE_BUF goes in whole
      // without waiting. A reader that has gone (POLLERR) fails the write.
      pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&out, 1, 0) != 1) return went;
      n = write(STDOUT_FILENO, data + went, std::min<std::size_t>(length - went, PIPE_BUF));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return went;
    if (n < 0) {
      NoteFailedWrite(errno);
      return length;  // lost on standard output only, as outside a hold
    }
    went += static_cast<std::size_t>(n);
  }
  return went;
}

}  // namespace Quor_R12
