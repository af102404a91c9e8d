// Pins the local hour of a test process and of the processes it starts.
#pragma once

namespace testing_support {

// Sets TZ so that local time now has the given hour; the half day of the
// key file is then known whatever the machine's clock says.
void PinLocalHour(int hour);

}  // namespace testing_support
