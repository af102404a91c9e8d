// The decode-off window of a load: from the write that clears
// DCE_KEY_DECODE_SWITCH to the write that sets it, timed on the loading
// thread at the two register stores.
#pragma once

#include <cstddef>

namespace bench {

// Prepares config.ini (with `logMask`) in the working directory and the key
// file in /tmp; the caller runs inside a private /tmp.
void PrepareLoad(int logMask);

struct LoadTimes {
  double window = 0;  // seconds with the decode switch off
  double call = 0;    // seconds in dce_key_init
};

// Runs one dce_key_init on the simulated card.
LoadTimes TimeLoad();

// Log lines written inside the window by one load with the current setup.
std::size_t LinesInWindow(const char *scratchFile);

}  // namespace bench
