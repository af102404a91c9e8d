// Writing a report or metrics file that a monitoring system reads, in a
// directory that others may write to (a node_exporter textfile directory):
// a reader sees the old file or the new one, never half of one, and nothing
// planted at the name is followed or blocks the tool. A target that is no
// file (standard output, a pipe, a terminal) is written as a stream and
// never replaced: as root, replacing /dev/stdout would change it for every
// process of the machine.
#pragma once

#include <string>

#include "public/file/status.h"

namespace dce_key_sim {

// Writes `text` to `path` (absolute, or "-" for standard output):
//  - "-", /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are the
//    tool's own descriptors, written as a stream;
//  - a character device, a pipe or a socket, or a link to one, is written
//    as a stream (a pipe that no one reads is refused at once);
//  - otherwise through a new temporary file in the same directory
//    (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644), synced, then renamed over the
//    name. In a directory that others may write, whatever is at the name (a
//    link, another user's pipe) may be planted: it is replaced, never
//    followed. Elsewhere a link to a regular file is the operator's own: the
//    file it leads to is replaced, and the link stays.
// A directory or block device at `path`, and a path naming no file are
// refused. The directory is reached one component at a time by the
// library's walk (public/file/trusted_file.h), and every later step is made
// relative to it: a link of another user on the way (one who could point it
// anywhere, /etc say) is refused, and a directory swapped for one after a
// check is never followed. The temporary file is registered for removal on
// a signal (see cleanup.h).
Quor_R12::Status WriteReportFile(const std::string &path, const std::string &text);

// The regular file that WriteReportFile(path, ...) would replace now: `path`
// itself, or the file that the operator's own link leads to; "" for a
// stream, which is never replaced (a signal's clean-up writes no file there).
std::string FileReplacedFor(const std::string &path);

// A temporary file made now beside the file that WriteReportFile(path, ...)
// would replace, and kept open with its directory, so that a signal's end
// report needs no name made then (one that another user could take first).
// Both descriptors are -1 for a stream.
struct Replacement {
  int dir = -1, temporary = -1;
  std::string name, temporaryName;  // in `dir`
  // The name to link the temporary file by first, for one made without a
  // name (O_TMPFILE); "" when it has its name already.
  std::string link;
};
Quor_R12::Status PrepareReplacement(const std::string &path, Replacement *out);
// Removes the temporary file and closes both descriptors.
void DiscardReplacement(Replacement *replacement);

// Whether `path` names the tool's standard output ("-", /dev/stdout, ...).
bool IsStandardOutput(const std::string &path);

}  // namespace dce_key_sim
