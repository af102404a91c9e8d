// One dce_key_init call made the way an operator's check needs it: in a
// child process with the host's identity, in a fresh scratch working
// directory holding a copy of the host's config.ini (see config_copy.h:
// the call's log stays there), reading the machine's real key file at its
// real path. Nothing is mounted and no privilege is needed; the scratch
// directory is removed when the call has ended, or by the next check when
// this one was killed.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

#include <exanic/exanic.h>

#include "tools/dce-key-sim/key_inspection.h"

namespace dce_key_sim {

using InitFunction = int (*)(exanic_t *);

struct CallSetup {
  // The host's directory, whose config.ini the call reads (through its
  // copy). Empty for the demo, which runs in a private /tmp with this
  // sample config and a sample key file instead, so that its key file never
  // touches a real /tmp.
  std::string hostDir;
  std::string sampleConfig;
  // The key file the call will read, named by the library's rule for `at`.
  std::string keyPath;
  // The instant the call's wall clock stands at, for the whole call.
  std::time_t at = 0;
  // With `asUser` (the tool runs as root), the child takes this user's
  // whole identity before anything else: its groups, its group, its user.
  bool asUser = false;
  std::string userName;  // its login name, whose groups it takes
  uid_t uid = 0;
  gid_t gid = 0;
};

// Where the host's log file would go, judged with the host's credentials.
struct LogDirectory {
  bool configured = false;  // config.ini names a log_path
  std::string path;         // the directory, absolute
  bool exists = false;      // it exists and is a directory
  bool writable = false;    // the library would trust it, and the host's user could create a file in it
  std::string why;          // why not, when it is not writable
  // The host's working directory, where the log file starts before the
  // library reads log_path: without it the host's first lines are lost.
  bool workingDirWritable = true;
  std::string workingDirWhy;
  // An entry at a name the host's log file may take today, in the working
  // directory or log_path, that the library would refuse, with why ("" for
  // none).
  std::string plantedLog;
};

struct CallOutcome {
  bool ran = false;
  std::string whyNot;      // why the call could not be made
  int result = -1;         // what dce_key_init returned
  std::string lines;       // everything the library wrote to standard output
  std::string logFile;     // the name of its log file in the scratch directory ("" if none)
  std::string scratch;     // the scratch directory (removed by now)
  KeyFileSummary keyFile;  // outside the demo: as the host's user sees it
  LogDirectory logDirectory;
  std::string configRefused;  // why the library would refuse the host's config.ini ("" if not)
  int hostLogMask = -1;       // the host's log_level, -1 when config.ini was not read
  // The library's warning for the host's log_level, which the call's copy
  // does not give ("" for none).
  std::string hostLogLevelWarning;
};

// Makes the call on `card` (shared memory, so its registers stay readable
// here). The caller's process keeps its identity and its /tmp.
CallOutcome RunCall(InitFunction init, exanic_t *card, const CallSetup &setup);

}  // namespace dce_key_sim
