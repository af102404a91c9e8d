// The host's clock for the library. Every call is handed a wall clock that
// stands at one instant, the run's "now" or --at's time, so the library
// names the key file by its own rule for the very second the tool showed,
// and stamps its lines with that time.
#pragma once

#include <ctime>

namespace dce_key_sim {

// From now on in this process, the wall clock reads `at`.
void FreezeClock(std::time_t at);

}  // namespace dce_key_sim
