// The half-day key file: its name for a local time, how it is opened, and
// whether an opened file may be trusted. Pure functions without the
// loader's state, so that a tool can apply exactly the loader's rules.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// "/tmp/.dce_<yyyymmdd>_am.bin" up to 15:59:59 local time, "_pm.bin" from
// 16:00:00, for the local calendar time `local`.
std::string KeyFilePath(const std::tm &local);

// The key file for the local time now.
std::string CurrentKeyFilePath();

// Opens `path` for reading as the loader does: a symbolic link is never
// followed (the open fails with ELOOP) and opening never blocks, so a FIFO
// cannot hang the caller. The descriptor, or -1 with errno set.
int OpenKeyFile(const std::string &path);

// Whether an opened key file may be read, and if not, why.
struct KeyFileVerdict {
  bool trusted = false;
  std::string reason;  // e.g. "it is not a regular file"; "" when trusted
};

// Reads up to kKeyFileSize bytes of an opened key file into `raw`; returns
// how many arrived before its end, and sets `error` to the errno of a
// failed read (0 when none failed). Its length is the reader's to judge.
std::size_t ReadKeyFileBytes(int fd, char *raw, int *error);

// Judges the file behind `fd`, not the path, so what is judged is what is
// read. Trusted: a regular file, owned by the effective user or root, not
// writable by group or others. Its length is the reader's to judge.
KeyFileVerdict JudgeKeyFile(int fd);

// Judges the directory that holds `path` by the trust rule of
// src/trusted_file.h. Where others may write to it without the sticky bit,
// or own it, they may rename another file (yesterday's, say) to the key
// file's name, so no file there is trusted.
KeyFileVerdict JudgeKeyDirectory(const std::string &path);
