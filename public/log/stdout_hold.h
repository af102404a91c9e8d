// Standard output while the card does not decode: it must never hold up the
// load. A line goes out only when standard output can take it without
// blocking; from the first one that it cannot take, every later line waits
// behind it, and the waiting lines go out whole and in order when the hold
// ends. The host's descriptor flags are never changed: a shared file
// description may not turn non-blocking under the host's feet.
#pragma once

#include <cstddef>
#include <string>

namespace Quor_R12 {

class StdoutHold {
 public:
  // What standard output is now, and so how to write it without blocking
  // (one fstat). A regular file, a block device and the memory devices
  // (/dev/null) never wait on a reader: their lines go out as outside a hold.
  void Begin();
  // True while lines must go through Write: a hold is on, or lines wait.
  bool Active() const { return m_active; }
  // One line (or note) for standard output, under the logger's lock and a
  // WriteSignalShield.
  void Write(const char *data, std::size_t length);
  // Ends the hold: the waiting lines go out now, blocking as any line does
  // outside it, after the host's pending stdio output. Under the lock and a
  // shield.
  void End();
  // Frees what it holds, at the library's unloading or the process's exit,
  // where its memory goes: lines still waiting (a release whose lock
  // failed) are lost on standard output.
  void Forget();

 private:
  // How a piece goes out without blocking, by what standard output is.
  enum class Way {
    kAsAlways,   // no hold: writes never wait on a reader
    kPollFirst,  // a pipe, a FIFO, a terminal: poll, then one piece of at most PIPE_BUF
    kSend,       // a socket: send with MSG_DONTWAIT, which changes no flag
  };
  // Writes what it can of `data` now; returns how much went (or was lost
  // to a reader that has gone).
  std::size_t WriteNow(const char *data, std::size_t length) const;

  Way m_way = Way::kAsAlways;
  bool m_active = false;
  std::string m_waiting;  // its capacity stays for the next hold
};

}  // namespace Quor_R12
