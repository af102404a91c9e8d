// Fault injection for the end-to-end tests: the next pthread_mutex_lock in
// the process fails (EINVAL) once a given register of the card has been
// written (with a given value, when one is named). The library's logger lock
// then throws std::system_error, the failure the key writer must survive.
// Or, at that moment, a test's own action runs.
#pragma once

#include <cstdint>

#include <exanic/exanic.h>

namespace e2e {

void FailNextLockAfterWrite(exanic_t *card, uint32_t index);
void FailNextLockAfterWrite(exanic_t *card, uint32_t index, uint32_t value);

// The same moment, for a test to act at: the next pthread_mutex_lock after
// the register `index` has been written runs `action` first, in the locking
// thread, and then locks. Inside a load it is the lock of that store's line,
// before the line is written anywhere.
void AtNextLockAfterWrite(exanic_t *card, uint32_t index, void (*action)());

}  // namespace e2e
