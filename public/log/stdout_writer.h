// The library's own writes to the host's standard output.
#pragma once

#include <csignal>
#include <cstddef>

namespace Quor_R12 {

// A reader of the host's stdout that has gone must never kill the host.
// While a shield lives, SIGPIPE is blocked in this thread; when it ends, a
// SIGPIPE that one of our writes raised meanwhile is consumed (one the host
// already had pending stays pending) and the thread's mask is as before.
// Shields nest at no cost: the library holds one around each call, so its
// lines pay no system call for this.
class SigpipeShield {
 public:
  SigpipeShield();
  ~SigpipeShield();
  SigpipeShield(const SigpipeShield &) = delete;
  SigpipeShield &operator=(const SigpipeShield &) = delete;

 private:
  bool m_outer = false;          // this shield blocked and will unblock
  bool m_hostBlocks = false;     // SIGPIPE was blocked before it
  bool m_pendingBefore = false;  // and one was pending already
};

// Writes `length` bytes to standard output after the host's pending stdio
// output, under a SigpipeShield: where the reader has gone, the bytes are
// lost on standard output only. Returns false when they did not all arrive.
bool WriteToStdout(const char *data, std::size_t length);

}  // namespace Quor_R12
