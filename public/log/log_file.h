// File operations behind the logger: opening the log file safely, whole
// writes that the WriteSignalShield hears of, and moving the open log file
// to another directory without ever overwriting a file there.
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <string>

#include "public/file/status.h"

namespace Quor_R12 {

// Opens the log file `name` (relative to the directory `dir`, or to the
// working directory with AT_FDCWD) for appending (and reading back), creating it
// with mode 0644 before the umask. Log file names are predictable, so
// neither a planted link nor a FIFO nor a hard link may take the log: no
// link is followed, opening never blocks, and the file is kept only when it
// is a regular file owned by the effective user with no other name. The
// descriptor is never 0, 1 or 2, so a host that closed its standard streams
// cannot receive the log on them, and it is closed on exec. Sets `*fd` to
// the descriptor, or to -1 on failure, when errno is set too (EPERM for a
// file refused).
Status OpenLogFileAt(int dir, const std::string &name, int *fd);

// True when the name `a` and the descriptor `b` refer to the same existing directory.
bool SameDirectory(const std::string &a, int b);

// Moves the log file `from`, open as `*fd`, to the name `to` in the
// directory `toDir` (named `shownTo` in messages), so that the directory
// judged is the one written. Renames it when the target name is free and
// on the same file system, and then checks that the target is the open
// file: where someone swapped a file of theirs in at `from` meanwhile, it
// goes back and the log is copied instead. When `to` is already the
// open file (a host started in the same second shared it and moved it
// first), only the name changes. Otherwise the target receives what `*fd`
// held when the move began and nothing more: a new target appears whole,
// copied under a hidden name beside it and renamed into place; an existing
// one, judged as OpenLogFileAt judges it, receives the whole lines it does
// not already begin with. `*fd` then points at the target, and `from` is
// removed if it still names the file. On failure the file stays at
// `from`, still open as `*fd`.
Status MoveOpenFile(const std::string &from, int toDir, const std::string &to, const std::string &shownTo, int *fd);

}  // namespace Quor_R12
