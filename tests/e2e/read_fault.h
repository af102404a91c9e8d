// Fault injection for the end-to-end tests: reads of one file fail with EIO
// once they reach a given offset, as a failing disk would make them.
#pragma once

#include <cstddef>
#include <string>

namespace e2e {

// From now on in this process, a read of the file at `path` (the one there
// now) that would reach byte `offset` returns what lies before it, and the
// next read fails with EIO.
void FailReadsOf(const std::string &path, std::size_t offset);

}  // namespace e2e
