// The tests load the library by its build path. Where they check what a
// tool or host meets when the library cannot be found by its name, a copy
// installed on this machine (a package, `make install`) must not answer.
#pragma once

#include <string>

#include "public/file/status.h"

namespace testing_support {

// Covers each file named `soname` that the dynamic loader could find by
// name (its cache's entries and its default directories) with an empty
// file, in this process's own mount namespace, where the process may
// mount: a load by name then finds nothing loadable there. The machine
// itself is not changed.
Quor_R12::Status HideInstalledCopies(const std::string &soname);

}  // namespace testing_support
