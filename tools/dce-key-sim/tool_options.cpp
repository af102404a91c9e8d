#include "tools/dce-key-sim/tool_options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <time.h>

#include "include/dce_key.h"
#include "public/file/file.h"
#include "tools/dce-key-sim/tool_paths.h"

namespace dce_key_sim {

const char kHelp[] =
    "usage: dce-key-sim [--library PATH] [--dir DIR] [--user USER] [--at TIME] [--json]\n"
    "                   [--output FILE] [--quiet] [--prometheus FILE|DIR]\n"
    "                   [--instance NAME] [--schedule 'DAYS HH:MM,...'] [--timeout SECONDS]\n"
    "       dce-key-sim --check [--library PATH] [--dir DIR] [--user USER] [--at TIME]\n"
    "                   [--json --output FILE] [--prometheus FILE|DIR]\n"
    "                   [--instance NAME] [--schedule 'DAYS HH:MM,...'] [--timeout SECONDS]\n"
    "       dce-key-sim --demo [--at TIME] [--json] [--output FILE] [--quiet]\n"
    "                   [--prometheus FILE|DIR]\n"
    "       dce-key-sim --version | --help\n"
    "\n"
    "Shows what a dce_key_init call would give the card, without a card and\n"
    "without a trace: the library, loaded as a host loads it, makes one call on a\n"
    "simulated card with the host's config.ini and the half day's key file.\n"
    "exit status: 0/1 the call returned 0/-1, 2 nothing could be run; with --check\n"
    "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
    "\n"
    "Every option, the reports and the verdicts are described in dce-key-sim(1):\n"
    "    man dce-key-sim\n";

const char kToolVersion[] = DCE_KEY_VERSION_STRING;

namespace {

constexpr std::size_t kLongestValue = PATH_MAX;

// The metrics file that `host`'s check writes in directory `dir`:
// dce_key_NAME.prom, NAME being `host` with each character that a file name
// should not hold made '_', so that two hosts' checks never share one.
std::string DefaultMetricsFile(std::string dir, const std::string &host) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string name;
  for (char c : host) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
  std::size_t start = name.find_first_not_of('_');
  return dir + (dir == "/" ? "" : "/") + "dce_key_" + (start == std::string::npos ? "root" : name.substr(start)) +
         ".prom";
}

// Whether --prometheus `path` is a directory, for the host's own file.
bool IsMetricsDirectory(const std::string &path) {
  struct stat target;
  return !path.empty() && path != "-" &&
         (path.back() == '/' || (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)));
}

}  // namespace

Quor_R12::Status Parse(int argc, char **argv, Options *options) {
  std::string timeout;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // --opt=VALUE: the value is all after the first '=', whatever it is.
    std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const char *attached = equals != std::string::npos ? argv[i] + equals + 1 : nullptr;
    if (attached != nullptr) arg.resize(equals);
    std::string *value = arg == "--library"      ? &options->library
                         : arg == "--dir"        ? &options->dir
                         : arg == "--output"     ? &options->output
                         : arg == "--prometheus" ? &options->prometheus
                         : arg == "--at"         ? &options->at
                         : arg == "--user"       ? &options->user
                         : arg == "--instance"   ? &options->instance
                         : arg == "--schedule"   ? &options->schedule
                         : arg == "--timeout"    ? &timeout
                                                 : nullptr;
    bool *flag = arg == "--json"                  ? &options->json
                 : arg == "--demo"                ? &options->demo
                 : arg == "--check"               ? &options->check
                 : arg == "--quiet"               ? &options->quiet
                 : arg == "--version"             ? &options->version
                 : arg == "--help" || arg == "-h" ? &options->help
                                                  : nullptr;
    if (flag != nullptr && attached != nullptr) {
      return Quor_R12::Status::Error(arg + " takes no value");
    } else if (flag != nullptr) {
      *flag = true;
    } else if (value != nullptr) {
      const char *given = attached != nullptr ? attached : i + 1 < argc ? argv[++i] : "";
      if (*given == '\0') return Quor_R12::Status::Error("missing value for " + arg);
      // No value is longer than a path; a longer one is refused before any
      // pattern is matched on it.
      if (std::strlen(given) > kLongestValue) {
        return Quor_R12::Status::Error(arg + " takes at most " + std::to_string(kLongestValue) + " bytes, not " +
                                       std::to_string(std::strlen(given)));
      }
      // "--output --check" is more likely a forgotten value than a file.
      if (attached == nullptr && std::strncmp(given, "--", 2) == 0) {
        return Quor_R12::Status::Error(arg + " needs a value, not the option " + given + " (write " + arg + "=" +
                                       given + " for a value that begins with --)");
      }
      *value = given;
    } else {
      return Quor_R12::Status::Error(std::string("unknown option ") + argv[i]);
    }
  }
  if (!timeout.empty()) {
    static const std::regex seconds("[1-9][0-9]{0,3}");
    if (!std::regex_match(timeout, seconds) || std::stoul(timeout) > kLongestTimeout) {
      return Quor_R12::Status::Error("--timeout takes whole seconds from 1 to " + std::to_string(kLongestTimeout) +
                                     ", not '" + timeout + "'");
    }
    options->timeout = static_cast<unsigned>(std::stoul(timeout));
  }
  if (options->demo && !options->dir.empty()) return Quor_R12::Status::Error("--demo chooses its own directory");
  if (options->demo && options->check)
    return Quor_R12::Status::Error("--check is for a host's real files, not the demo");
  if (options->demo && !options->user.empty())
    return Quor_R12::Status::Error("--user is for a host's real files, not the demo");
  if (options->demo && !options->instance.empty())
    return Quor_R12::Status::Error("--instance is for a host's real files, not the demo");
  // It names the metrics' series and their default file.
  if (options->instance.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
      std::string::npos) {
    return Quor_R12::Status::Error("--instance takes letters, digits, '.', '_' and '-', not '" + options->instance +
                                   "'");
  }
  if (options->check && options->json && options->output.empty())
    return Quor_R12::Status::Error("--check --json needs --output FILE");
  return Quor_R12::Status::Ok();
}

bool ParseLocalTime(const std::string &text, std::time_t *at) {
  // strptime's %Y takes any number of digits: "26-12-23" would be year 26.
  // The calendar has no year 0000.
  static const std::regex shape("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}(:[0-9]{2})?");
  if (!std::regex_match(text, shape) || text.compare(0, 4, "0000") == 0) return false;
  // A text without seconds fails the first format, because strptime finds no ":" after the
  // minutes, and matches the second. Text left over after a match also rejects a format.
  for (const char *format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"}) {
    // Cleared for each format, so nothing remains from a failed attempt and the seconds are 0 when
    // the text gives none.
    std::tm local = {};
    const char *end = strptime(text.c_str(), format, &local);
    if (end == nullptr || *end != '\0') continue;
    // The copy must be taken before mktime, which rewrites `local` in place.
    std::tm asked = local;
    // With -1, mktime decides itself whether daylight saving applies; the 0 from the clearing
    // above would claim standard time and shift summer times by the difference.
    local.tm_isdst = -1;
    // mktime moves a day, hour or second that does not exist (February 30,
    // a time skipped by a clock change) to one that does: only a time it
    // leaves as asked names a real instant.
    std::time_t found = mktime(&local);
    // For "2026-02-30 10:00" mktime gives March 2, so month and day differ from those asked and
    // the text is refused. A seconds value of 60, which strptime accepts, is moved into the next
    // minute and refused likewise.
    bool real = found != -1 && local.tm_year == asked.tm_year && local.tm_mon == asked.tm_mon &&
                local.tm_mday == asked.tm_mday && local.tm_hour == asked.tm_hour && local.tm_min == asked.tm_min &&
                local.tm_sec == asked.tm_sec;
    if (real) *at = found;
    return real;
  }
  return false;
}

// The strings in `entry` point into `buffer`, so the login name is copied out before the function
// returns.
bool FindUser(const std::string &name, uid_t *uid, gid_t *gid, std::string *login) {
  char buffer[4096];
  passwd entry, *found = nullptr;
  // A number is a user id only when it fits one whole: strtoul would take
  // "-1" or 4294967296 as another id (0 among them).
  bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
  // A name made only of digits is looked up as an id and never as a login name.
  if (numeric) {
    errno = 0;
    unsigned long long number = std::strtoull(name.c_str(), nullptr, 10);
    // errno catches numbers too long for unsigned long long. The highest uid_t value is excluded
    // as well, since system calls use it to mean "no id".
    if (errno != 0 || number >= static_cast<uid_t>(-1)) return false;
    getpwuid_r(static_cast<uid_t>(number), &entry, buffer, sizeof buffer, &found);
  } else {
    // `found` stays null when no entry matches and also when the lookup itself fails, so both end
    // in false.
    getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found);
  }
  // A service runs as a user of the system, never as a bare number.
  if (found == nullptr) return false;
  *uid = entry.pw_uid;
  *gid = entry.pw_gid;
  *login = entry.pw_name;
  return true;
}

Quor_R12::Status SettleOptions(std::time_t now, Options *options, Report *report, Schedule *schedule) {
  report->mode = options->check ? RunMode::kCheck : options->demo ? RunMode::kDemo : RunMode::kReport;
  // One instant for the whole run: the path shown and the library's call.
  report->ranAt = now;
  report->at = now;
  if (!options->demo) report->hostDir = NormalAbsolutePath(options->dir.empty() ? "." : options->dir);
  report->host = options->demo ? "demo" : !options->instance.empty() ? options->instance : report->hostDir;
  // Names given on the command line mean what they meant where the tool
  // started; "-" is standard output. A directory given to --prometheus
  // gets this host's own metrics file in it. Any other name that ends in
  // a directory is no file to write, whatever normalising would make of it.
  if (IsMetricsDirectory(options->prometheus))
    options->prometheus = DefaultMetricsFile(options->prometheus, report->host);
  std::string noFile;
  for (std::string *path : {&options->output, &options->prometheus}) {
    if (path->empty() || *path == "-") continue;
    if (NamesNoFile(*path)) {
      noFile = *path;
      path->clear();
    }
    *path = NormalAbsolutePath(*path);
  }
  if (!noFile.empty()) return Quor_R12::Status::Error("cannot write " + noFile + ": it names no file");
  if (!options->schedule.empty()) {
    if (!ParseSchedule(options->schedule, schedule)) {
      return Quor_R12::Status::Error(
          "--schedule takes 'DAYS HH:MM[,HH:MM...] [/DATES-FILE]', e.g. 'Mon..Fri 08:30,20:30', not '" +
          options->schedule + "'");
    }
    std::string unread = ReadDates(schedule);
    if (!unread.empty()) return Quor_R12::Status::Error(unread);
    report->nextDue = NextDue(*schedule, report->ranAt);
  }
  if (!options->at.empty()) {
    if (!ParseLocalTime(options->at, &report->at)) {
      return Quor_R12::Status::Error("--at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '" +
                                     options->at + "'");
    }
    report->atGiven = true;
  }
  return Quor_R12::Status::Ok();
}

Quor_R12::Status CheckHostDirectory(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    return Quor_R12::Status::Error(Quor_R12::ErrnoText("cannot use " + dir + " as the host's directory", errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Quor_R12::Status::Error("cannot use " + dir + " as the host's directory: not a directory");
  }
  return Quor_R12::Status::Ok();
}

Quor_R12::Status SettleUser(const std::string &name, uid_t euid, CallSetup *setup) {
  if (name.empty()) return Quor_R12::Status::Ok();
  if (!FindUser(name, &setup->uid, &setup->gid, &setup->userName)) {
    return Quor_R12::Status::Error("--user: no user " + name);
  }
  if (euid != 0 && setup->uid != euid) return Quor_R12::Status::Error("--user needs root");
  setup->asUser = setup->uid != euid;
  return Quor_R12::Status::Ok();
}

}  // namespace dce_key_sim
