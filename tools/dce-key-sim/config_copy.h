// The copy of the host's config.ini that the check's call reads: the same
// bytes, read by the same rules, so that the call judges and loads what the
// host's would (its size, its sections, every value), with two changes in
// the [config] section only, neither of which makes the copy longer but
// for the mask noted below:
//  - each log_path value is ".", the working directory, which is the
//    check's scratch directory: the call's log stays there;
//  - each well-formed log_level value gains the error and warning bits, so
//    that every value is judged whatever the host's mask hides (a
//    single-digit mask of 8 or 9 becomes two digits).
#pragma once

#include <cstdint>
#include <string>

namespace dce_key_sim {

std::string ConfigCopy(const std::string &text);

// The log mask the host's call would use with `text` where the copy's
// differs (log_level of [config], read as the library reads it), -1 where
// the copy keeps the host's.
int32_t HostLogMask(const std::string &text);

}  // namespace dce_key_sim
