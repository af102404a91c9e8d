#include "tests/e2e/lock_fault.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

#include "card_sim/sim_card.h"

namespace {

exanic_t *g_card = nullptr;  // armed while not null
uint32_t g_index = 0;

}  // namespace

namespace e2e {

void FailNextLockAfterWrite(exanic_t *card, uint32_t index) {
  g_index = index;
  g_card = card;
}

}  // namespace e2e

// Exported from the test binary, so it stands in front of the C library's
// for the dlopen'ed libdce_key too.
extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex) {
  using LockFunction = int (*)(pthread_mutex_t *);
  static LockFunction real = nullptr;
  if (real == nullptr) real = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (g_card != nullptr && sim_card::Written(g_card, g_index)) {
    g_card = nullptr;
    return EINVAL;
  }
  return real(mutex);
}
