// The library's own writes to the host's standard output.
#pragma once

#include <cstddef>

namespace Quor_R12 {

// Writes `length` bytes to standard output after the host's pending stdio
// output, under a WriteSignalShield: where the reader has gone, the bytes
// are lost on standard output only. Returns false when they did not all
// arrive.
bool WriteToStdout(const char *data, std::size_t length);

// The same, for a caller that holds a WriteSignalShield already (the logger,
// for a line's two writes): a nested shield costs no system call, only its
// thread-local count in and out, which a line saves this way.
bool WriteToStdoutUnderShield(const char *data, std::size_t length);

}  // namespace Quor_R12
