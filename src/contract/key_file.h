// The half-day key file: its name for a local time, and how it is opened,
// judged and read. Functions without the loader's state, so that a tool
// applies exactly the loader's rules.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace dce_key::contract {

// "/tmp/.dce_<yyyymmdd>_am.bin" up to 15:59:59 local time, "_pm.bin" from
// 16:00:00, for the local calendar time `local`.
std::string KeyFilePath(const std::tm &local);

// The key file for the local time now.
std::string CurrentKeyFilePath();

// What reading a key file came to. Key bytes are never held here: they go
// to the caller's buffer alone.
struct KeyFileRead {
  enum Outcome {
    kRead,        // trusted, and all kKeyFileSize bytes arrived
    kCannotOpen,  // the open failed (other than at a symbolic link)
    kRefused,     // not trusted, or too short
    kCannotRead,  // a read failed
  };
  Outcome outcome = kCannotOpen;
  // Why not, as a clause about the file: "it is a symbolic link",
  // "cannot open it: <errno text>", "it has 70 bytes, 136 needed"; "" when read.
  std::string reason;
  int error = 0;            // the errno of a failed open or read, else 0
  bool openFailed = false;  // the file could not be opened: missing, not ours to open, or a symbolic link
  bool ok() const { return outcome == kRead; }
};

// Reads the key file `path` into `raw` (kKeyFileSize bytes) as the loader
// does, when it may be trusted. The directory that holds it is reached
// and judged first, by the trust rule of public/file/trusted_file.h: where
// others may write to it without the sticky bit, or own it, they may
// rename another file (yesterday's, say) to the key file's name. The file
// is then opened in that directory, without following a symbolic link and
// without blocking, so a FIFO cannot hang the caller; and the file behind
// the descriptor is judged, not the name, so what is judged is what is
// read: a regular file, owned by the effective user or root, not writable
// by group or others. Then the whole pair is read: a short file (its
// producer may still be writing it) must not give a key that is half old,
// half new. Unless the result is kRead, `raw` is all zero.
KeyFileRead ReadTrustedKeyFile(const std::string &path, char *raw);

}  // namespace dce_key::contract
