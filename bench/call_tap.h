// The host's own system-call path: load_host defines the C library's
// open, openat, fstat, fstatat, stat, getcwd, geteuid, read, close,
// pthread_sigmask, poll and write itself (exported, so the loaded library binds to them) and passes each
// on to the C library's. That lets it time a call's window from its writes,
// with no thread watching the card, and record a call's system calls for
// the floor to replay.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <vector>

namespace tap {

using Clock = std::chrono::steady_clock;

enum class Op { kOpen, kOpenat, kFstat, kFstatat, kStat, kGetcwd, kGeteuid, kRead, kClose, kSigmask, kPoll, kWrite };

// One system call as the library made it.
struct Call {
  Op op = Op::kWrite;
  int fd = -1;            // its descriptor, or the one open or openat returned
  int dir = AT_FDCWD;     // openat's and fstatat's directory
  int flags = 0;          // open's, openat's and fstatat's flags; pthread_sigmask's how; poll's events
  std::size_t count = 0;  // read's count; getcwd's size; poll's timeout
  std::string text;       // the path of open, openat, fstatat and stat; write's bytes
  sigset_t set{};         // pthread_sigmask's set
  bool old = false;       // pthread_sigmask asked for the old set
};

// Appends every call to `calls` from now on; nullptr stops.
void Record(std::vector<Call> *calls);

// Counts writes from 0 and stamps the entry of the ones numbered `first`
// and `second` (the other writes are only counted and compared);
// with `all`, stamps every write instead.
void Stamp(std::size_t first, std::size_t second, bool all = false);
std::size_t Writes();
Clock::time_point StampOf(std::size_t write);  // one of the two, or any with `all`

}  // namespace tap
