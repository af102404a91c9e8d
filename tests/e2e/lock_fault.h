// Fault injection for the end-to-end tests: the next pthread_mutex_lock in
// the process fails (EINVAL) once a given register of the card has been
// written (with a given value, when one is named). The library's logger lock
// then throws std::system_error, the failure the key writer must survive.
#pragma once

#include <cstdint>

#include <exanic/exanic.h>

namespace e2e {

void FailNextLockAfterWrite(exanic_t *card, uint32_t index);
void FailNextLockAfterWrite(exanic_t *card, uint32_t index, uint32_t value);

}  // namespace e2e
