// The host's clock for the library. A check for another half day (--at)
// hands the library a wall clock that stands at that moment, so the library
// names the key file by its own rule and stamps its lines with that time.
#pragma once

#include <ctime>

namespace host {

// From now on in this process, the wall clock reads `at`.
void FreezeClock(std::time_t at);

}  // namespace host
