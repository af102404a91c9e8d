/*
 * Reads the kernel's per-thread syscall entry under /proc, a snapshot that may be stale once
 * returned.
 */
#include "tests/support/thread_state.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

long SyscallOf(long tid, long *firstArgument) {
  // "<number> <first argument in hex> ...", or "running".
  std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string first;
  // The word "running" fails the numeric read, as does a file that could not be opened.
  if (!(state >> number >> first)) return -1;
  if (firstArgument != nullptr) *firstArgument = std::strtol(first.c_str(), nullptr, 16);
  return number;
}

}  // namespace testing_support
