/*
 * Wraps one standard output write in its own signal shield.
 */
#include "public/log/stdout_writer.h"

namespace Quor_R12 {

bool WriteToStdout(const char *data, std::size_t length) {
  // Ends after the write, leaving errno intact.
  WriteSignalShield shield;
  return WriteToStdoutUnderShield(data, length);
}

}  // namespace Quor_R12
