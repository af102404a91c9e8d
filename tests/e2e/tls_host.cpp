// A host that loads the libraries named before the last argument (with
// dlopen, as the static TLS hogs are), then the library, the last argument,
// and makes one call on a register window of its own.
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>

#include "tests/e2e/call_library.h"

namespace {

volatile uint32_t g_window[1024];

}  // namespace

extern "C" volatile uint32_t *exanic_get_devkit_registers(exanic *) { return g_window; }
extern "C" const char *exanic_get_last_error(void) { return "no error"; }

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::printf("dlopen: %s\n", dlerror());
      return 5;
    }
  }
  int result = CallLibrary(argv[argc - 1]);
  if (result == 0 && g_window[900] != 1) return 6;
  return result;
}
