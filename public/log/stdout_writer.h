// The library's own writes to the host's standard output.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdio_ext.h>
#include <unistd.h>

#include "public/log/write_signals.h"

namespace Quor_R12 {

// Writes `length` bytes to standard output after the host's pending stdio
// output, under a WriteSignalShield: where the reader has gone, the bytes
// are lost on standard output only. Returns false when they did not all
// arrive.
bool WriteToStdout(const char *data, std::size_t length);

// The same, for a caller that holds a WriteSignalShield already (the logger,
// for a line's two writes). Inline: the line pays no call for it.
inline bool WriteToStdoutUnderShield(const char *data, std::size_t length) {
  // Flushing stdio first keeps the host's own text ahead of our bytes.
  if (__fpending(stdout) != 0 && std::fflush(stdout) != 0) NoteFailedWrite(errno);
  return WriteAllNoted(STDOUT_FILENO, data, length);
}

}  // namespace Quor_R12
