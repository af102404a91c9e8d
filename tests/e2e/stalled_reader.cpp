#include "tests/e2e/stalled_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "public/log/line/log_line.h"
#include "src/readers/log_line_parse.h"
#include "tests/e2e/lock_fault.h"

namespace e2e {

namespace {

StalledStdoutReader *g_reader = nullptr;  // the one the lock hook stalls

void StallTheReader() { g_reader->Stall(); }
void BiteThePipe() { g_reader->ReadALittle(); }

// The log files of the working directory, as they are now. The reader
// learns of the card's stores from them, not from the card, which the
// library's thread writes without a lock.
std::string LogNow() {
  std::string text;
  for (const std::string &name : Quor_R12::LogFilesIn(".")) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0) close(fd);
  }
  return text;
}

// The decode switch has been stored since the log held `before` bytes: its
// line has reached the log file.
bool Switched(std::size_t before) {
  return LogNow().find("set_fpga_reg addr: 900, val: 1", before) != std::string::npos;
}

}  // namespace

StalledStdoutReader::StalledStdoutReader(exanic_t *card, Kind kind, uint32_t stallAfter, uint32_t readALittleAfter,
                                         int limitSeconds)
    : m_card(card), m_kind(kind), m_readALittleAfter(readALittleAfter), m_limitSeconds(limitSeconds) {
  int ends[2];
  bool made =
      kind == Kind::kPipe ? pipe2(ends, O_CLOEXEC) == 0 : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
  if (!made) {
    std::perror("stalled reader");
    return;
  }
  m_readEnd = ends[0];
  if (kind == Kind::kPipe) {
    m_filler = open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  std::fflush(stdout);
  m_hostStdout = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  m_thread = std::thread([this] { Read(); });
  g_reader = this;
  AtNextLockAfterWrite(card, stallAfter, StallTheReader);
}

void StalledStdoutReader::Stall() {
  m_stallAsked = true;
  while (!m_stalled) usleep(100);
  static const char kFill[4096] = {};
  if (m_kind == Kind::kPipe) {
    while (write(m_filler, kFill, sizeof kFill) > 0) {
    }
  } else {
    while (send(STDOUT_FILENO, kFill, sizeof kFill, MSG_DONTWAIT) > 0) {
    }
  }
  if (m_readALittleAfter != 0) AtNextLockAfterWrite(m_card, m_readALittleAfter, BiteThePipe);
}

void StalledStdoutReader::ReadALittle() {
  // Four pages: room for every line still to come.
  char buffer[4 * 4096];
  ssize_t n = read(m_readEnd, buffer, sizeof buffer);
  if (n > 0) m_bite.assign(buffer, static_cast<std::size_t>(n));
  m_bitten = true;
}

void StalledStdoutReader::Read() {
  char buffer[1 << 16];
  for (;;) {
    if (m_stallAsked && !m_stalled) {
      std::size_t logBefore = LogNow().size();
      m_stalled = true;
      auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(m_limitSeconds);
      while (!Switched(logBefore) && std::chrono::steady_clock::now() < limit) usleep(200);
      m_switchedWhileStalled = Switched(logBefore);
      // What the bite took came before anything still in the pipe.
      if (m_bitten) m_text += m_bite;
    }
    // A short wait, so that a stall asked for is seen between reads.
    pollfd in = {m_readEnd, POLLIN, 0};
    if (poll(&in, 1, 1) == 0) continue;
    ssize_t n = read(m_readEnd, buffer, sizeof buffer);
    if (n <= 0) break;
    m_text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string StalledStdoutReader::Finish() {
  if (!m_finished && m_thread.joinable()) {
    m_finished = true;
    std::fflush(stdout);
    dup2(m_hostStdout, STDOUT_FILENO);
    close(m_hostStdout);
    if (m_filler >= 0) close(m_filler);
    m_thread.join();
    close(m_readEnd);
    if (g_reader == this) g_reader = nullptr;
  }
  std::string text = m_text;
  m_beforeFiller = std::min(text.find('\0'), text.size());
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

}  // namespace e2e
