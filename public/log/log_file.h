// File operations behind the logger: whole writes and moving the open log
// file to another directory without ever overwriting a file there.
#pragma once

#include <cstddef>
#include <string>

namespace Quor_R12 {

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

// Moves the file `from`, open for appending as `*fd`, to `to`. Renames it
// when the target name is free and on the same file system; otherwise
// appends a copy to `to`, points `*fd` at it and removes `from`. Returns ""
// on success, otherwise why it failed (the file then stays at `from`).
std::string MoveOpenFile(const std::string &from, const std::string &to, int *fd);

}  // namespace Quor_R12
