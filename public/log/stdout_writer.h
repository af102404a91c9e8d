// The library's own writes to the host's standard output.
#pragma once

#include <cstddef>

namespace Quor_R12 {

// Writes `length` bytes to standard output after the host's pending stdio
// output. A reader that has gone never kills the host: SIGPIPE is blocked
// in the calling thread around the write, and one that this write raised is
// consumed (one the host already had pending stays pending). The bytes are
// then lost on standard output only. Returns false when they did not all
// arrive.
bool WriteToStdout(const char *data, std::size_t length);

}  // namespace Quor_R12
