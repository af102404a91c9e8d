// A stand-in for the library whose dce_key_init never returns: it leaves a
// mark in its working directory, holding its process id, and waits, so that
// a test can end the operator's check in the middle of its call. It never
// asks to die with the tool: the tool must see to that itself.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int dce_key_init(void *) {
  char pid[32];
  int n = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
  int fd = open("stuck-call-started.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && write(fd, pid, static_cast<size_t>(n)) == n && close(fd) == 0) {
    rename("stuck-call-started.new", "stuck-call-started");
  }
  for (;;) pause();
}
