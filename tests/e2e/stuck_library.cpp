// A stand-in for the library whose dce_key_init never returns: it leaves a
// mark in its working directory and waits, so that a test can end the
// operator's check in the middle of its call.
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int dce_key_init(void *) {
  // Never outlives the tool, even a tool that fails to end its call.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close(open("stuck-call-started", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  for (;;) pause();
}
