// A reader of the host's standard output that stalls, as a log shipper
// that falls behind does, or a journal that stops reading its stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include <exanic/exanic.h>

namespace e2e {

// Puts a pipe (or a stream socket) in place of descriptor 1, with a thread
// that reads it, until the next lock after a store to register
// `stallAfter`: from there the reader reads nothing, and the pipe is full
// (filled with NUL bytes through an open file description of its own, a
// socket with sends that do not wait, so that the library's descriptor
// stays blocking), until the decode switch's line reaches the log file in
// the working directory, or `limitSeconds` pass. The reader's thread takes
// no lock and does not read the card. With `readALittleAfter`, the reader takes one bite of the pipe at
// the next lock after that register's store, and stalls on. One at a time in
// a process.
class StalledStdoutReader {
 public:
  enum class Kind { kPipe, kSocket };

  StalledStdoutReader(exanic_t *card, Kind kind, uint32_t stallAfter, uint32_t readALittleAfter = 0,
                      int limitSeconds = 10);
  ~StalledStdoutReader() { Finish(); }
  StalledStdoutReader(const StalledStdoutReader &) = delete;
  StalledStdoutReader &operator=(const StalledStdoutReader &) = delete;

  // Gives descriptor 1 back, reads to the end and returns what was read,
  // less the filler.
  std::string Finish();
  // The decode switch was stored while the reader stalled, before the limit.
  bool SwitchedWhileStalled() const { return m_switchedWhileStalled; }
  // How much of Finish's text came before the filler.
  std::size_t BeforeFiller() const { return m_beforeFiller; }

  // Run by the lock hooks, in the library's thread: stops the reader and
  // fills the pipe; takes one bite of it.
  void Stall();
  void ReadALittle();

 private:
  void Read();

  exanic_t *m_card;
  Kind m_kind;
  uint32_t m_readALittleAfter;
  int m_limitSeconds;
  int m_readEnd = -1, m_filler = -1, m_hostStdout = -1;
  std::thread m_thread;
  std::atomic<bool> m_stallAsked{false}, m_stalled{false};
  bool m_switchedWhileStalled = false;
  std::size_t m_beforeFiller = 0;
  std::string m_text;
  std::string m_bite;  // read in the library's thread, before the switch
  std::atomic<bool> m_bitten{false};
  bool m_finished = false;
};

}  // namespace e2e
