// Runs a host program as the demo runs the library: inside a private /tmp,
// in a scratch working directory holding the sample config.ini, with a
// sample key file for the current half day, at a pinned local hour far from
// the half-day switch. No real key file on this machine is read, written or
// removed.
// usage: run_in_private_tmp SAMPLE_CONFIG PROGRAM [ARG...]
// Exit status: the program's; 77 (with the reason) when this machine gives
// no private /tmp; 2 on a usage error.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "sandbox/demo.h"
#include "src/key_file.h"
#include "tests/support/local_hour.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_in_private_tmp SAMPLE_CONFIG PROGRAM [ARG...]\n");
    return 2;
  }
  if (access(argv[1], R_OK) != 0 || access(argv[2], X_OK) != 0) {
    std::perror(access(argv[1], R_OK) != 0 ? argv[1] : argv[2]);
    return 2;
  }
  testing_support::PinLocalHour(10);
  std::string dir, why;
  // The hosts and their install live in the build tree, which may lie
  // below the machine's /tmp.
  if (!sandbox::PrepareDemo(argv[1], CurrentKeyFilePath(), &dir, &why, {DCE_KEY_BINARY_DIR})) {
    std::printf("SKIP: %s\n", why.c_str());
    return 77;
  }
  if (chdir(dir.c_str()) != 0) {
    std::perror(dir.c_str());
    return 2;
  }
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 2;
}
