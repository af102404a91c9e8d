// What another thread of the test's process is doing, for tests that must
// act only once it is certainly blocked in a given system call.
#pragma once

namespace testing_support {

// The number of the system call that thread `tid` of this process is in,
// and in `firstArgument` (when given) that call's first argument; -1 when
// the thread is running in user space or is gone.
long SyscallOf(long tid, long *firstArgument = nullptr);

}  // namespace testing_support
