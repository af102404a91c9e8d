// A host whose register window faults on every write and whose fault
// handler turns the fault into a C++ exception, as a host may do for a
// card that has dropped off the bus: a std::runtime_error, or with the
// argument "own-type" an exception type of the host's own that does not
// derive from std::exception.
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/mman.h>

#include "tests/e2e/call_library.h"

namespace {

volatile uint32_t *g_window = nullptr;
bool g_ownType = false;

struct CardGone {
  int slot;
};

void OnFault(int) {
  if (g_ownType) throw CardGone{0};
  throw std::runtime_error("register write refused");
}

}  // namespace

// Throwing from a signal handler is this host's choice, not a fault of the
// library under test; ThreadSanitizer builds are told so.
extern "C" const char *__tsan_default_options() { return "report_signal_unsafe=0"; }

extern "C" volatile uint32_t *exanic_get_devkit_registers(exanic *) { return g_window; }
extern "C" const char *exanic_get_last_error(void) { return "no error"; }

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) return 2;
  g_ownType = argc == 3 && std::string(argv[2]) == "own-type";
  void *window = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (window == MAP_FAILED) return 3;
  g_window = static_cast<volatile uint32_t *>(window);
  struct sigaction action = {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_NODEFER;
  sigaction(SIGSEGV, &action, nullptr);

  return CallLibrary(argv[1]);
}
