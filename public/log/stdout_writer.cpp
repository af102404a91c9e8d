#include "public/log/stdout_writer.h"

#include <cerrno>
#include <cstdio>
#include <stdio_ext.h>
#include <unistd.h>

#include "public/log/log_file.h"
#include "public/log/write_signals.h"

namespace Quor_R12 {

bool WriteToStdout(const char *data, std::size_t length) {
  WriteSignalShield shield;
  return WriteToStdoutUnderShield(data, length);
}

bool WriteToStdoutUnderShield(const char *data, std::size_t length) {
  // Flushing stdio first keeps the host's own text ahead of our bytes.
  if (__fpending(stdout) != 0 && std::fflush(stdout) != 0) NoteFailedWrite(errno);
  return WriteAllNoted(STDOUT_FILENO, data, length);
}

}  // namespace Quor_R12
