// One dce_key_init in a fresh process, as a host makes it at start-up:
// nothing of the library is warm yet (its singletons, the log file, the
// time-zone data, the pages of its code). The working directory and /tmp
// are log_bench's, prepared for a load. usage: first_call_probe FD
// writes "<window ns> <call ns>\n" to descriptor FD.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "bench/decode_window.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  bench::LoadTimes times = bench::TimeLoad();
  dprintf(std::atoi(argv[1]), "%.0f %.0f\n", times.window * 1e9, times.call * 1e9);
  return 0;
}
