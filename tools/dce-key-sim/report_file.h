// Writing a report or metrics file that a monitoring system reads, in a
// directory that others may write to (a node_exporter textfile directory):
// a reader sees the old file or the new one, never half of one, and nothing
// planted at the name is followed or blocks the tool.
#pragma once

#include <string>

namespace host {

// Writes `text` to `path` (absolute) through a new temporary file in the
// same directory (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644), synced, then
// renamed over `path`: a link planted there is replaced, not followed. A
// FIFO, directory or other non-regular file at `path`, or a path naming no
// file, is refused. Returns "" on success, otherwise why it failed. The
// temporary file is registered for removal on a signal (see cleanup.h).
std::string WriteReportFile(const std::string &path, const std::string &text);

}  // namespace host
