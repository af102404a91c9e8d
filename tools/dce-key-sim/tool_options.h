// The command line of dce-key-sim: its options, their help text, and the
// texts they carry (a local time, a user).
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

#include "public/file/status.h"

namespace dce_key_sim {

extern const char kHelp[];
extern const char kToolVersion[];  // the project's version, as the public header gives it

// A load takes well under a second; a call that is stopped or hangs must
// not keep a monitoring system waiting longer than this.
constexpr unsigned kDefaultTimeout = 30;
constexpr unsigned kLongestTimeout = 3600;

struct Options {
  std::string library, dir, output, prometheus, at, user, instance, schedule;
  bool json = false, demo = false, check = false, quiet = false, version = false, help = false;
  // --timeout: the run's time limit in seconds; on expiry UNKNOWN.
  unsigned timeout = kDefaultTimeout;
};

// Fails with what is wrong with the options.
Quor_R12::Status Parse(int argc, char **argv, Options *options);

// Local time `text`, "YYYY-MM-DD HH:MM[:SS]", as a time; false when it is
// not one or does not exist in this time zone.
bool ParseLocalTime(const std::string &text, std::time_t *at);

// The user `name` (a login name or a number), its group and its login name;
// false when no user of the system has that name or number.
bool FindUser(const std::string &name, uid_t *uid, gid_t *gid, std::string *login);

}  // namespace dce_key_sim
