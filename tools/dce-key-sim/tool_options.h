// The command line of dce-key-sim: its options, their help text, the
// texts they carry (a local time, a user), and what they settle for a run.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

#include "public/file/status.h"
#include "tools/dce-key-sim/call_run.h"
#include "tools/dce-key-sim/report.h"
#include "tools/dce-key-sim/schedule.h"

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

// What the parsed `options` settle for a run that starts at `now`, before
// it touches anything: the report's mode, its instants and its host, the
// report files' absolute names, and the schedule with its dates. Fails
// with what is wrong; what was settled before stays, for the report of the
// failure.
Quor_R12::Status SettleOptions(std::time_t now, Options *options, Report *report, Schedule *schedule);

// Fails, saying why, when `dir` (from --dir) is no directory.
Quor_R12::Status CheckHostDirectory(const std::string &dir);

// The call's user for --user `name` when the tool runs as `euid`: only
// root may take another user's identity. Nothing for an empty `name`.
Quor_R12::Status SettleUser(const std::string &name, uid_t euid, CallSetup *setup);

}  // namespace dce_key_sim
