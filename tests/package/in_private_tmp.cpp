// Runs a program in a private /tmp (sandbox/private_tmp.h): an empty /tmp of
// its own, which no other process on the machine writes to, in which each
// KEEP_DIR below the machine's /tmp stays visible under its own name.
// Whatever the program leaves in that /tmp is seen by it alone and goes
// away when it ends; the machine's /tmp stays as it was.
// usage: in_private_tmp [KEEP_DIR...] -- PROGRAM [ARG...]
// Exit status: the program's; 77 (with the reason) when this machine gives
// no private /tmp; 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "sandbox/private_tmp.h"

int main(int argc, char **argv) {
  int dashes = 1;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
  if (dashes + 1 >= argc) {
    std::fprintf(stderr, "usage: in_private_tmp [KEEP_DIR...] -- PROGRAM [ARG...]\n");
    return 2;
  }
  std::string why;
  if (!sandbox::EnterPrivateTmp(&why, std::vector<std::string>(argv + 1, argv + dashes))) {
    std::printf("SKIP: no private /tmp here (%s)\n", why.c_str());
    return 77;
  }
  char **program = argv + dashes + 1;
  execv(program[0], program);
  std::perror(program[0]);
  return 2;
}
