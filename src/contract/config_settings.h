// What the loader and the operator's check both know of config.ini's
// settings: the one section read, the two keys the check rewrites, the
// mask a missing log_level takes, and the rule a log_level must meet.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "src/contract/address_text.h"

namespace dce_key::contract {

constexpr char kConfigSection[] = "config";
constexpr char kLogPathKey[] = "log_path";
constexpr char kLogLevelKey[] = "log_level";
// As config.ini would write it: a missing key reads as this text.
constexpr char kDefaultLogLevel[] = "15";

// A log_level read without a warning: any 32-bit decimal, whatever bits
// it sets; and how a warning names that rule.
constexpr char kLogLevelForm[] = "a decimal mask of 1, 2, 4, 8 and 16";
inline bool IsWellFormedLogLevel(const std::string &text) {
  return IsDecimalInRange(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

}  // namespace dce_key::contract
