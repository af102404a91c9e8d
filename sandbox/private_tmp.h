// A private /tmp for this process and its children: a new mount namespace
// with an empty tmpfs over /tmp. Nothing done there reaches the machine's
// /tmp, so no real key file is read, written or removed.
#pragma once

#include <string>
#include <vector>

#include "public/file/status.h"

namespace sandbox {

// Enters the namespace (as root, or through a user namespace otherwise).
// Each path of `keep` that lies below /tmp (a checkout or build tree there)
// stays reachable under its own name: it is bound into the private /tmp,
// and nothing else of the machine's /tmp is. Fails, saying why, when the
// system does not allow it (in a chroot, whose / is no mount point, it says
// so). Must be called while the process has a single thread.
Quor_R12::Status EnterPrivateTmp(const std::vector<std::string> &keep = {});

}  // namespace sandbox
