// A private /tmp for this process and its children: a new mount namespace
// with an empty tmpfs over /tmp. Nothing done there reaches the machine's
// /tmp, so no real key file is read, written or removed.
#pragma once

#include <string>

namespace host {

// Enters the namespace (as root, or through a user namespace otherwise).
// Returns false with `why` set when the system does not allow it; nothing
// has changed then. Must be called while the process has a single thread.
bool EnterPrivateTmp(std::string *why);

}  // namespace host
