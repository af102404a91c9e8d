// What the tool must not leave behind, even when SIGINT or SIGTERM (or
// SIGHUP, SIGQUIT) ends it: a report's temporary file, and a call's child
// and scratch directory.
// Everything here is safe to run in a signal handler.
#pragma once

#include <sys/types.h>

namespace host {

// From now on these signals clean up what is registered below before they
// end the process, as they would have ended it (SIGQUIT without a core:
// see no_core.h).
void CleanUpOnSignals();

// The temporary file being written; nullptr when there is none. The text
// must stay valid while it is registered.
void RegisterTemporaryFile(const char *path);

// The call's child, and the place where it names its scratch directory
// once made ("" until then); 0 and nullptr when there is none.
void RegisterCall(pid_t child, const char *scratch);

// Removes directory `path` with everything in it, following no link.
void RemoveTree(const char *path);

}  // namespace host
