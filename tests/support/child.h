// Runs a piece of a test in a forked child, so that the library's
// process-wide singletons start fresh, and captures what it prints.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if any
  bool timedOut = false;
  std::string out;  // everything written to its standard output
  std::string err;  // and to its standard error
};

// A limit of `seconds` on a quiet machine, scaled for this one by the
// factor ctest passes in DCE_KEY_TEST_TIME_FACTOR (1 when unset).
unsigned TimeLimit(unsigned seconds);

// Forks, runs `body` in the child with stdout and stderr captured, and exits
// with its result. A child still running after TimeLimit(seconds) is killed.
ChildResult RunInChild(const std::function<int()> &body, unsigned seconds = 30);

}  // namespace testing_support
