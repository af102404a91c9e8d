/*
 * Turns the command line into an Options record and converts the text forms of a time and a user
 * into system values. Parse keeps the --at and --user values as plain text; ParseLocalTime and
 * FindUser turn texts of those kinds into a time_t and a uid/gid pair. Failure is reported through
 * return values, a message from Parse and false from the other two, and nothing here prints or
 * exits.
 */
#include "host/tool_options.h"

#include <cstdlib>
#include <pwd.h>
#include <time.h>

namespace host {

// The usage forms leave out the option combinations that Parse refuses, so a change to either
// belongs in both.
const char kHelp[] =
    "usage: dce-key-sim [--library PATH] [--dir DIR] [--user USER] [--at TIME] [--json]\n"
    "                   [--output FILE] [--quiet] [--prometheus FILE]\n"
    "       dce-key-sim --check [--library PATH] [--dir DIR] [--user USER] [--at TIME]\n"
    "                   [--json --output FILE] [--prometheus FILE]\n"
    "       dce-key-sim --demo [--at TIME] [--json] [--output FILE] [--quiet]\n"
    "       dce-key-sim --version | --help\n"
    "\n"
    "Shows what a dce_key_init call would give the card, without a card and\n"
    "without a trace: it loads libdce_key with dlopen, as a trading host does,\n"
    "and makes the call on a simulated card in a private /tmp and a scratch\n"
    "working directory. The call reads the host's config.ini and the machine's\n"
    "key file for the half day, as production would (both read-only); its log\n"
    "file stays in the private /tmp, and the configured log_path is covered\n"
    "there. Key bytes never appear: key words only as written, each key only as\n"
    "a fingerprint (the first 8 hex digits of SHA-256 of its 64 bytes).\n"
    "\n"
    "  --library PATH     library to load (default: the build's, or the installed\n"
    "                     libdce_key.so.1 beside this tool)\n"
    "  --dir DIR          the host's working directory, where config.ini is\n"
    "                     (default: the current one)\n"
    "  --user USER        make the call as USER, the host's user (needs root): the\n"
    "                     key file's trust rule depends on the effective user\n"
    "  --at TIME          check the half day of local TIME, 'YYYY-MM-DD HH:MM[:SS]',\n"
    "                     instead of now (the library sees its clock stand there)\n"
    "  --json             report as one JSON document\n"
    "  --output FILE      write the report to FILE instead of standard output\n"
    "  --quiet            drop the library's own lines\n"
    "  --prometheus FILE  also write the verdict as node_exporter textfile metrics\n"
    "                     to FILE (atomically)\n"
    "  --check            print one status line, DCE_KEY OK|WARNING|CRITICAL|UNKNOWN,\n"
    "                     and each problem on standard error, for a monitoring system\n"
    "  --demo             use the sample config.ini and a generated key file\n"
    "  --version          the tool's version and the library's version text\n"
    "  --help             this text\n"
    "\n"
    "The library's own lines go to standard error while the report goes to\n"
    "standard output, and to standard output with --output; --check drops them.\n"
    "\n"
    "exit status: 0 the call returned 0; 1 it returned -1; 2 usage error, or\n"
    "nothing could be run. With --check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n";

// Written out here rather than taken from DCE_KEY_VERSION_STRING, so changing that one leaves this
// as it is.
const char kToolVersion[] = "1.1.1";

// Returns "" on success, otherwise the message for the first problem met. Options are stored as
// they are read, so after an error *options may be partly filled. A repeated value option keeps
// its last value.
std::string Parse(int argc, char **argv, Options *options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string *value = arg == "--library"      ? &options->library
                         : arg == "--dir"        ? &options->dir
                         : arg == "--output"     ? &options->output
                         : arg == "--prometheus" ? &options->prometheus
                         : arg == "--at"         ? &options->at
                         : arg == "--user"       ? &options->user
                                                 : nullptr;
    bool *flag = arg == "--json"      ? &options->json
                 : arg == "--demo"    ? &options->demo
                 : arg == "--check"   ? &options->check
                 : arg == "--quiet"   ? &options->quiet
                 : arg == "--version" ? &options->version
                 : arg == "--help" || arg == "-h" ? &options->help
                                                  : nullptr;
    if (flag != nullptr) {
      *flag = true;
    } else if (value != nullptr) {
      // The next argument is taken as it stands, even if it looks like an option: "--dir --json"
      // sets dir to "--json". An empty value is refused, so the empty() checks below can read
      // empty as not given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "missing value for " + arg;
      *value = argv[++i];
    } else {
      return "unknown option " + arg;
    }
  }
  // Combinations are judged only after the loop, so the order of the options does not matter.
  if (options->demo && !options->dir.empty()) return "--demo chooses its own directory";
  if (options->demo && options->check) return "--check is for a host's real files, not the demo";
  if (options->demo && !options->user.empty()) return "--user is for a host's real files, not the demo";
  if (options->check && options->json && options->output.empty()) return "--check --json needs --output FILE";
  return "";
}

// Accepts a text only when one format consumes all of it: "2024-03-05 09:30" fails the first
// format for want of seconds and matches the second with tm_sec 0. *at may be overwritten even
// when the result is false.
bool ParseLocalTime(const std::string &text, std::time_t *at) {
  for (const char *format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"}) {
    std::tm local = {};
    const char *end = strptime(text.c_str(), format, &local);
    if (end == nullptr || *end != '\0') continue;
    // mktime normalises its argument, so the fields as typed are kept for comparison: "2023-02-30
    // 10:00" becomes 2 March and is refused, as is a local time skipped by a clock change. With
    // tm_isdst at -1, mktime itself works out whether summer time applies.
    std::tm asked = local;
    local.tm_isdst = -1;
    *at = mktime(&local);
    return *at != -1 && local.tm_year == asked.tm_year && local.tm_mon == asked.tm_mon &&
           local.tm_mday == asked.tm_mday && local.tm_hour == asked.tm_hour && local.tm_min == asked.tm_min &&
           local.tm_sec == asked.tm_sec;
  }
  return false;
}

// A name that is wholly a number is taken as a uid, never looked up as a user name.
bool FindUser(const std::string &name, uid_t *uid, gid_t *gid) {
  char buffer[4096];
  passwd entry, *found = nullptr;
  char *end = nullptr;
  unsigned long number = std::strtoul(name.c_str(), &end, 10);
  // strtoul also stops at the terminator of an empty name, hence the separate empty() test.
  bool numeric = !name.empty() && *end == '\0';
  if (numeric) {
    getpwuid_r(static_cast<uid_t>(number), &entry, buffer, sizeof buffer, &found);
  } else {
    getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found);
  }
  // A numeric id needs no passwd entry: "1234" without one gives uid 1234 and gid 1234. An unknown
  // name has no number to fall back on.
  if (found == nullptr && !numeric) return false;
  *uid = found != nullptr ? entry.pw_uid : static_cast<uid_t>(number);
  *gid = found != nullptr ? entry.pw_gid : static_cast<gid_t>(number);
  return true;
}

}  // namespace host
