// Whole-file reads and writes for the tool, the tests, the fuzz targets and
// the benchmarks (the INI reader keeps its own, being self-contained).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace sandbox {

// The bytes of the file at `path`; false when it cannot be opened (without
// blocking: a FIFO gives false) or read to its end.
bool ReadWholeFile(const std::string &path, std::string *text);

// The first `limit` bytes of the file at `path` (all of a shorter one), as
// ReadWholeFile reads it: a device without end (/dev/zero) is read no
// further.
bool ReadFileStart(const std::string &path, std::size_t limit, std::string *text);

// Appends what is left of open file `fd` to `text`; false on a read error.
bool ReadAll(int fd, std::string *text);

// Creates the file `path`, which must not exist yet, with `bytes` and the
// permission bits `mode` (less the umask); false when it cannot.
bool WriteNewFile(const std::string &path, const std::string &bytes, mode_t mode);

// Writes `bytes` into the existing file `path` (a /proc setting, say),
// without creating or truncating it.
bool WriteExistingFile(const std::string &path, const std::string &bytes);

// Writes all `length` bytes to `fd`, resuming after partial writes and
// EINTR; false on any other error.
bool WriteAll(int fd, const char *data, std::size_t length);

}  // namespace sandbox
