// Standard output on a pipe that is already full, as a host's is when its
// reader stalls: the next write to it blocks until the pipe is drained.
#pragma once

namespace testing_support {

class FullStdout {
 public:
  // Puts the full pipe at descriptor 1; ok() says whether that worked.
  FullStdout();
  ~FullStdout();
  FullStdout(const FullStdout &) = delete;
  FullStdout &operator=(const FullStdout &) = delete;
  bool ok() const { return m_read >= 0; }

  // Gives standard output back, then reads the pipe to its end (until no
  // write to it is in flight any more), passing on what it held to the
  // standard output given back. Later writes go there directly, and so
  // may come out before what the pipe held.
  void Drain();

 private:
  int m_read = -1, m_write = -1, m_own = -1;
};

// Whether thread `tid` of this process is blocked in write(2) on `fd`.
bool BlockedWriting(long tid, int fd);

}  // namespace testing_support
