/*
 * Clears the process's dumpable flag and zeroes both core size limits.
 */
#include "tools/dce-key-sim/no_core.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace dce_key_sim {

void ForbidCoreDumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace dce_key_sim
