// What the tool must not leave behind, even when SIGINT or SIGTERM (or
// SIGHUP, SIGQUIT) or its time limit ends it: a report's temporary file, a
// call's child and scratch directory, and a previous run's verdict still
// published as if it were this run's.
// Everything here but SweepStaleScratch is safe to run in a signal handler.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dce_key_sim {

// From now on these signals clean up what is registered below, put the
// registered end reports in place of the report files, and end the process
// as they would have ended it (SIGQUIT without a core: see no_core.h).
// SIGALRM, the time limit, does the same and then ends the process with
// the registered exit status, after its status line.
void CleanUpOnSignals();

// Blocks the signals above (SIGALRM too), saving the previous mask in
// `previous`; the child of a fork restores their default actions with
// ForgetSignalsInChild before it restores the mask.
void BlockHandledSignals(sigset_t *previous);
void ForgetSignalsInChild();

// What stands in the report files when a signal or the time limit ends
// the tool before its verdict is written: for each file its directory and
// name there, a temporary file made and opened beside it beforehand (see
// report_file.h), and the whole text for a signal and for the time limit.
// The names and texts must stay valid while registered; a `dir` of -1 for
// none.
struct EndReport {
  int dir = -1;
  const char *name = nullptr;
  int temporary = -1;
  const char *temporaryName = nullptr;
  const char *link = nullptr;  // the temporary file's /proc name, when it has no name yet
  const char *onSignal = nullptr;
  std::size_t onSignalSize = 0;
  const char *onTimeout = nullptr;
  std::size_t onTimeoutSize = 0;
};
void RegisterEndReports(const EndReport *reports, int count);
// The status line written on the time limit, and the exit status then.
void RegisterTimeoutEnd(const char *statusLine, std::size_t size, int exitStatus);
// Writes the registered end reports' signal texts now (for a failure the
// tool cannot describe otherwise).
void WriteEndReports();

// The temporary file being written, by its name in the directory `dir`;
// nullptr when there is none. The name must stay valid while it is
// registered.
void RegisterTemporaryFile(int dir, const char *name);

// The call's child, and the place where it names its scratch directory
// once made ("" until then); 0 and nullptr when there is none.
void RegisterCall(pid_t child, const char *scratch);

// Removes directory `path` with everything in it, following no link.
void RemoveTree(const char *path);

// Where a call's scratch directory may be made, in this order: /tmp, and
// for a user who may not write there, $TMPDIR and the user's runtime
// directory ($XDG_RUNTIME_DIR, /run/user/UID). Only absolute names short
// enough for a scratch directory's name are taken.
constexpr std::size_t kScratchNameSize = 256;
std::vector<std::string> ScratchBases();

// A call's scratch directory: BASE/dce-key-check-XXXXXX, made by `owner`
// and `group` (with their effective identity, root's real one kept;
// (uid_t)-1 for the tool's own), then locked (flock, held by the returned
// descriptor and the call's child) and marked as locked. -1 with errno when
// it cannot be made; `name` holds its path.
int MakeScratch(const std::string &base, char (&name)[kScratchNameSize], uid_t owner, gid_t group);

// Removes every scratch directory in the ScratchBases whose check is gone:
// marked as locked, and its lock free.
void SweepStaleScratch();

}  // namespace dce_key_sim
