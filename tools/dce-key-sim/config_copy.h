// The copy of the host's config.ini that the check's call reads: the same
// bytes, read by the same rules, so that the call judges and loads what the
// host's would (its size, its sections, every value), with two changes in
// the [config] section only, neither of which makes the copy longer but
// for the mask noted below:
//  - each log_path value is ".", the working directory, which is the
//    check's scratch directory: the call's log stays there;
//  - each log_level value becomes the mask the library reads from it, with
//    the error and warning bits added, so that every value is judged
//    whatever the host's mask hides ("abc" becomes 3, a single-digit mask
//    of 8 or 9 two digits). The warning that a malformed one gives is the
//    check's to add (HostLogLevelWarning).
#pragma once

#include <cstdint>
#include <string>

namespace dce_key_sim {

std::string ConfigCopy(const std::string &text);

// The log mask the host's call would use with `text` (log_level of
// [config], read as the library reads it).
int32_t HostLogMask(const std::string &text);

// The library's warning for the host's log_level, "" when it is well formed.
std::string HostLogLevelWarning(const std::string &text);

}  // namespace dce_key_sim
