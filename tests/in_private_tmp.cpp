// Runs a program in a private /tmp (sandbox/private_tmp.h): an empty /tmp of
// its own, which no other process on the machine writes to, in which each
// KEEP_DIR below the machine's /tmp stays visible under its own name.
// Whatever the program leaves in that /tmp is seen by it alone and goes
// away when it ends; the machine's /tmp stays as it was. A copy of the
// library installed on the machine is hidden there, so the program loads by
// name only what the test put in its way.
// With --demo, the program runs as the demo runs the library (a host of the
// consumer tests): in a scratch working directory holding SAMPLE_CONFIG as
// config.ini, with a sample key file for the current half day, at a pinned
// local hour far from the half-day switch. No real key file on this machine
// is read, written or removed.
// usage: in_private_tmp [--demo SAMPLE_CONFIG] [KEEP_DIR...] -- PROGRAM [ARG...]
// Exit status: the program's; 77 (with the reason) when this machine gives
// no private /tmp; 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "sandbox/demo.h"
#include "sandbox/private_tmp.h"
#include "src/contract/key_file.h"
#include "tests/support/installed_copies.h"
#include "tests/support/local_hour.h"

using dce_key::contract::CurrentKeyFilePath;

int main(int argc, char **argv) {
  const char *sampleConfig = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--demo") == 0) {
    sampleConfig = argv[2];
    first = 3;
  }
  int dashes = first;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
  if (dashes + 1 >= argc) {
    std::fprintf(stderr, "usage: in_private_tmp [--demo SAMPLE_CONFIG] [KEEP_DIR...] -- PROGRAM [ARG...]\n");
    return 2;
  }
  char **program = argv + dashes + 1;
  const char *unusable = sampleConfig != nullptr && access(sampleConfig, R_OK) != 0 ? sampleConfig
                         : access(program[0], X_OK) != 0                            ? program[0]
                                                                                    : nullptr;
  if (unusable != nullptr) {
    std::perror(unusable);
    return 2;
  }
  const std::vector<std::string> keep(argv + first, argv + dashes);
  if (sampleConfig == nullptr) {
    Quor_R12::Status entered = sandbox::EnterPrivateTmp(keep);
    if (!entered.ok()) {
      std::printf("SKIP: no private /tmp here (%s)\n", entered.why.c_str());
      return 77;
    }
  } else {
    testing_support::PinLocalHour(10);
    std::string dir;
    Quor_R12::Status prepared = sandbox::PrepareDemo(sampleConfig, CurrentKeyFilePath(), &dir, keep);
    if (!prepared.ok()) {
      std::printf("SKIP: %s\n", prepared.why.c_str());
      return 77;
    }
    if (chdir(dir.c_str()) != 0) {
      std::perror(dir.c_str());
      return 2;
    }
  }
  // What the program loads by name is what the test gave it, never a copy
  // installed on this machine.
  Quor_R12::Status hidden = testing_support::HideInstalledCopies("libdce_key.so.1");
  if (!hidden.ok()) {
    std::printf("SKIP: %s\n", hidden.why.c_str());
    return 77;
  }
  execv(program[0], program);
  std::perror(program[0]);
  return 2;
}
