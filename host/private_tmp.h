// A private /tmp for this process and its children: a new mount namespace
// with an empty tmpfs over /tmp. Nothing done there reaches the machine's
// /tmp, so no real key file is read, written or removed.
#pragma once

#include <string>
#include <vector>

namespace host {

// Enters the namespace (as root, or through a user namespace otherwise).
// Each path of `keep` that lies below /tmp (a checkout or build tree there)
// stays reachable under its own name: it is bound into the private /tmp,
// and nothing else of the machine's /tmp is. Returns false with `why` set
// when the system does not allow it. Must be called while the process has
// a single thread. With `machineTmp`, the caller also gets an O_PATH
// descriptor of the machine's /tmp as it was before the private one covered
// it (see MachinePath), and closes it.
bool EnterPrivateTmp(std::string *why, const std::vector<std::string> &keep = {}, int *machineTmp = nullptr);

// The name under which `path` reaches the machine's file system from inside
// the private /tmp: paths below /tmp go through `machineTmp`, all others
// are themselves.
std::string MachinePath(const std::string &path, int machineTmp);

}  // namespace host
