// A stand-in for the library that prints what its call's process may gain:
// the NoNewPrivs line of /proc/self/status, on standard output as the
// library's own lines go, then fails the call.
#include <cstdio>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int dce_key_init(void *) {
  FILE *status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "NoNewPrivs:", 11) == 0) std::fputs(line, stdout);
  }
  if (status != nullptr) std::fclose(status);
  std::fflush(stdout);
  return -1;
}
