// The log's level bits, shared by the logger and the line's formatter.
#pragma once

#include <cstdint>

namespace Quor_R12 {

// Level bits; a mask of them selects which lines are written.
enum ELOGLEVEL : int32_t {
  LOG_ERROR = 1,
  LOG_WARNING = 2,
  LOG_INFO = 4,
  LOG_DEBUG = 8,
  LOG_DEBUG_EX = 16,
};

}  // namespace Quor_R12
