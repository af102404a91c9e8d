// Pins the local hour of a test process and of the processes it starts.
#pragma once

namespace testing_support {

// Sets TZ so that local time reads hour:30:00 now: the half day (and the
// date) of the key file are then known whatever the machine's clock says,
// and stay so for the next half hour, however long the test takes. The
// test's own process and every program it starts (the host, the tool,
// which hands the same TZ to its call) share that one zone.
void PinLocalHour(int hour);

}  // namespace testing_support
