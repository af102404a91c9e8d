#include "tests/e2e/lock_fault.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

#include "card_sim/sim_card.h"

namespace {

std::atomic<exanic_t *> g_card{nullptr};  // armed while not null
std::atomic<uint32_t> g_index{0};
std::atomic<bool> g_anyValue{true};
std::atomic<uint32_t> g_value{0};
std::atomic<void (*)()> g_action{nullptr};  // run instead of failing, when set
std::atomic<pthread_t> g_actingThread{};    // the one thread that runs it

bool Armed(exanic_t *card) {
  uint32_t index = g_index.load();
  return sim_card::Written(card, index) && (g_anyValue.load() || sim_card::Read(card, index) == g_value.load());
}

}  // namespace

namespace e2e {

void FailNextLockAfterWrite(exanic_t *card, uint32_t index) {
  g_index.store(index);
  g_anyValue.store(true);
  g_action.store(nullptr);
  g_card.store(card);
}

void FailNextLockAfterWrite(exanic_t *card, uint32_t index, uint32_t value) {
  g_index.store(index);
  g_value.store(value);
  g_anyValue.store(false);
  g_action.store(nullptr);
  g_card.store(card);
}

void AtNextLockAfterWrite(exanic_t *card, uint32_t index, void (*action)()) {
  g_index.store(index);
  g_anyValue.store(true);
  g_action.store(action);
  g_actingThread.store(pthread_self());
  g_card.store(card);
}

}  // namespace e2e

// Exported from the test binary, so it stands in front of the C library's
// for the dlopen'ed libdce_key too.
extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex) {
  using LockFunction = int (*)(pthread_mutex_t *);
  static std::atomic<LockFunction> real{nullptr};
  LockFunction lock = real.load();
  if (lock == nullptr) {
    lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    real.store(lock);
  }
  exanic_t *card = g_card.load();
  // An action waits for the thread that stores the registers: others pass,
  // without reading the card that it writes.
  bool mine = g_action.load() == nullptr || pthread_equal(g_actingThread.load(), pthread_self());
  if (card != nullptr && mine && Armed(card) && g_card.exchange(nullptr) == card) {
    void (*action)() = g_action.exchange(nullptr);
    if (action == nullptr) return EINVAL;
    action();
  }
  return lock(mutex);
}
