// The trust rule shared by the files a load reads from places that others
// may write to (the key file in /tmp, config.ini in the working directory).
#pragma once

#include <string>
#include <sys/stat.h>

// Why the file described by `st` may not be read, or "" when it may: it
// must be a regular file, owned by the effective user or root, with none of
// the write bits `forbiddenWrite` (S_IWGRP and/or S_IWOTH) set.
std::string WhyUntrusted(const struct stat &st, mode_t forbiddenWrite);

// "0644": the permission bits of `mode` as four octal digits.
std::string ModeText(mode_t mode);
