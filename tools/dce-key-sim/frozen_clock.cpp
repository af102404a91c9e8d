#include "tools/dce-key-sim/frozen_clock.h"

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<bool> g_frozen{false};
std::atomic<std::time_t> g_at{0};

template <typename Function>
Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace dce_key_sim {

void FreezeClock(std::time_t at) {
  g_at.store(at);
  g_frozen.store(true);
}

}  // namespace dce_key_sim

// The tool exports these, so they stand in front of the C library's for the
// library it loads: both ways a program reads the wall clock.
extern "C" std::time_t time(std::time_t *out) noexcept {
  static const auto real = Next<std::time_t (*)(std::time_t *)>("time");
  if (!g_frozen.load()) return real(out);
  std::time_t at = g_at.load();
  if (out != nullptr) *out = at;
  return at;
}

extern "C" int clock_gettime(clockid_t clock, timespec *now) noexcept {
  static const auto real = Next<int (*)(clockid_t, timespec *)>("clock_gettime");
  if (!g_frozen.load() || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) return real(clock, now);
  now->tv_sec = g_at.load();
  now->tv_nsec = 0;
  return 0;
}
