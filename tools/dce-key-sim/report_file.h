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
// A directory or block device at `path`, a path naming no file, and a
// directory reached through a link of another user (one who could point it
// anywhere, /etc say) are refused. The temporary file is registered for
// removal on a signal (see cleanup.h).
Quor_R12::Status WriteReportFile(const std::string &path, const std::string &text);

// The regular file that WriteReportFile(path, ...) would replace now: `path`
// itself, or the file that the operator's own link leads to; "" for a
// stream, which is never replaced (a signal's clean-up writes no file there).
std::string FileReplacedFor(const std::string &path);

// Whether `path` names the tool's standard output ("-", /dev/stdout, ...).
bool IsStandardOutput(const std::string &path);

}  // namespace dce_key_sim
