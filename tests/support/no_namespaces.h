// A process without mount namespaces, as in a container that forbids them:
// from the call on, unshare(2) fails with EPERM in this process and every
// process it starts.
#pragma once

namespace testing_support {

// Returns false when the filter cannot be installed.
bool ForbidNamespaces();

}  // namespace testing_support
