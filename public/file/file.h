// File, path and errno helpers for the library, the tool, the sandbox, the
// tests, the fuzz targets and the benchmarks. No logger and no state.
#pragma once

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "public/file/status.h"

namespace Quor_R12 {

// "context: detail", the detail being strerror(error).
std::string ErrnoText(const std::string &context, int error);

// Writes all `length` bytes to `fd`, resuming after partial writes and
// EINTR; false on any other error, with errno set. Async-signal-safe, so
// it reports in errno rather than in a Status. Inline: every log line
// makes two, and the loop is shorter than a call's frame.
inline bool WriteAll(int fd, const char *data, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what is left of the open file `fd` to `text`, up to `limit`
// bytes in all; fails with "cannot read it: ...".
Status ReadAll(int fd, std::string *text, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The regular file `fd`, of `size` bytes by its fstat, into `text` (in
// place of what it held), up to `limit` bytes: one read(2) of one byte
// more than `size`, so that one that stops short of what it asked, having
// got `size` bytes, is the file's end. A file that has grown since is read
// on, as is one whose read stops before `size` (it shrank, or the disk
// failed: the next read says which). Fails with "cannot read it: ...".
Status ReadRegularFile(int fd, std::size_t size, std::string *text,
                       std::size_t limit = std::numeric_limits<std::size_t>::max());

// The bytes of the regular file `path`, opened without blocking; fails with
// "cannot open it: ...", "it is not a regular file" or "cannot read it: ...".
Status ReadWholeFile(const std::string &path, std::string *text);

// The first `limit` bytes of the file `path` (all of a shorter one): a
// device without end (/dev/zero) is read no further; a FIFO or a directory
// is refused.
Status ReadFileStart(const std::string &path, std::size_t limit, std::string *text);

// Creates the file `path`, which must not exist yet, with `bytes` and the
// permission bits `mode` (less the umask).
Status WriteNewFile(const std::string &path, const std::string &bytes, mode_t mode);

// Writes `bytes` into the existing file `path` (a /proc setting, say),
// without creating or truncating it.
Status WriteExistingFile(const std::string &path, const std::string &bytes);

// `name` made absolute against the working directory (as given when the
// working directory cannot be read).
std::string AbsolutePath(const std::string &name);

// The directory part of `name` ("." when it has none, "/" for "/x") and its
// last component.
std::string DirectoryOf(const std::string &name);
std::string BaseNameOf(const std::string &name);

// The permission bits of `mode` as four octal digits ("0644").
std::string ModeText(mode_t mode);

// Creates a new file of our own, mode 0600 before the umask, under a
// hidden name beside `to` in `dir` ("." + `to` + "." and six random
// letters and digits), opened with `flags` (its access mode and more),
// never following a link and closed on exec; its descriptor, or -1.
int MakeHiddenFile(int dir, const std::string &to, int flags, std::string *temp);

// `fd` itself, or a copy of it above the standard streams that replaces it
// (closed on exec like the original); -1 when it cannot be moved. A
// descriptor the library keeps never takes a stream the host closed.
int AboveStandardStreams(int fd);

}  // namespace Quor_R12
