// File operations behind the logger: opening the log file safely, whole
// writes, and moving the open log file to another directory without ever
// overwriting a file there.
#pragma once

#include <cstddef>
#include <string>

namespace Quor_R12 {

// Opens the log file `name` for appending (and reading back), creating it
// with mode 0644 before the umask. Log file names are predictable, so
// neither a planted link nor a FIFO may take the log: no link is followed,
// opening never blocks, and the file is kept only when it is a regular file
// owned by the effective user. The descriptor is never 0, 1 or 2, so a host
// that closed its standard streams cannot receive the log on them. Returns
// the descriptor, or -1 with the reason in `why` (when given); `created`
// tells whether this call made the file.
int OpenLogFileAt(const std::string &name, std::string *why = nullptr, bool *created = nullptr);

// Writes all `length` bytes, resuming after partial writes and EINTR.
// Returns false on any other error.
bool WriteAll(int fd, const char *data, std::size_t length);

// `name` made absolute against the working directory.
std::string AbsolutePath(const std::string &name);

// The directory part and the last component of an absolute name.
std::string DirectoryOf(const std::string &absoluteName);
std::string BaseNameOf(const std::string &name);

// True when both names refer to the same existing directory.
bool SameDirectory(const std::string &a, const std::string &b);

// Moves the log file `from`, open as `*fd`, to `to`. Renames it when the
// target name is free and on the same file system; otherwise opens `to` as
// OpenLogFileAt does, appends a copy of what `*fd` holds, points `*fd` at it
// and removes `from`. Returns "" on success, otherwise why it failed (the
// file then stays at `from`, still open as `*fd`).
std::string MoveOpenFile(const std::string &from, const std::string &to, int *fd);

}  // namespace Quor_R12
