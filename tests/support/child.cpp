/*
 * Runs a test body in a forked process and hands back how it ended and what it printed. The output
 * travels through two files in a scratch directory, which the parent reads after the wait.
 */
#include "tests/support/child.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_files.h"

namespace testing_support {

ChildResult RunInChild(const std::function<int()> &body, unsigned seconds) {
  ScratchDir capture;
  std::string outPath = capture / "stdout", errPath = capture / "stderr";
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) {
      _exit(127);
    }
    alarm(seconds);
    int code = body();
    std::fflush(nullptr);
    // _exit skips destructors, so the child leaves the capture directory for the parent to read.
    _exit(code);
  }
  ChildResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.timedOut = result.signal == SIGALRM;
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

}  // namespace testing_support
