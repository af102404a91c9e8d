// One dce_key_init call made the way an operator's check needs it: in a
// child process inside a private /tmp and a scratch working directory, so
// that nothing it writes looks like a production load, yet it reads what
// production would read.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

#include <exanic/exanic.h>

namespace host {

using InitFunction = int (*)(exanic_t *);

struct CallSetup {
  // The host's directory: its config.ini (read-only) is what the call
  // reads, and the log directory that config names is covered by a private
  // one. Empty for the demo, which uses the texts below instead.
  std::string hostDir;
  std::string demoConfig;
  std::string demoKeyFile;
  // The key file the call will read. Outside the demo the machine's own
  // file is shown to the call read-only (a link as a link).
  std::string keyPath;
  // With `freeze`, the call sees the wall clock standing at `at`.
  bool freeze = false;
  std::time_t at = 0;
  // With `asUser` (and root), the call runs as that user, as the host does:
  // the loader's trust rule for the key file depends on the effective user.
  bool asUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

struct CallOutcome {
  bool ran = false;
  std::string whyNot;  // why the call could not be made
  int result = -1;     // what dce_key_init returned
  std::string lines;   // everything the library wrote to standard output
  std::string logFile; // its log file, as named inside the private /tmp ("" if none)
};

// Makes the call on `card` (shared memory, so its registers stay readable
// here). The caller's process never enters the private /tmp.
CallOutcome RunCall(InitFunction init, exanic_t *card, const CallSetup &setup);

}  // namespace host
