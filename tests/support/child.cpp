#include "tests/support/child.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_files.h"

namespace testing_support {

unsigned TimeLimit(unsigned seconds) {
  const char *text = std::getenv("DCE_KEY_TEST_TIME_FACTOR");
  unsigned long factor = text != nullptr ? std::strtoul(text, nullptr, 10) : 1;
  return seconds * static_cast<unsigned>(factor < 1 ? 1 : factor > 100 ? 100 : factor);
}

ChildResult RunInChild(const std::function<int()> &body, unsigned seconds) {
  ScratchDir capture;
  std::string outPath = capture / "stdout", errPath = capture / "stderr";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) {
      _exit(127);
    }
    alarm(TimeLimit(seconds));
    int code = body();
    std::fflush(nullptr);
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
