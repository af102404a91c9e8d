// Fault injection for the end-to-end tests, in front of the C library's
// `read`: reads of one file fail with EIO once they reach a given offset, as
// a failing disk would make them; or the first read of a file first runs a
// piece of the test, inside the library's call, on the calling thread. In
// front of `renameat2` too: the first rename of a name first runs a piece
// of the test, as another user's swap between a check and a rename would.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace e2e {

// From now on in this process, a read of the file at `path` (the one there
// now) that would reach byte `offset` returns what lies before it, and the
// next read fails with EIO.
void FailReadsOf(const std::string &path, std::size_t offset);

// From now on in this process, the first read of the file at `path` (the one
// there now) runs `action` before it reads.
void BeforeFirstReadOf(const std::string &path, std::function<void()> action);

// From now on in this process, the first renameat2 of a name in the
// directory `dir` (relative to the working directory, `dir` + "/" + a name)
// runs `action` with that name before it renames.
void BeforeFirstRenameIn(const std::string &dir, std::function<void(const std::string &)> action);

}  // namespace e2e
