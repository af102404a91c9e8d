// The tool's command line: which options it takes, what it refuses and
// why, and which texts --at takes for a local time.
#include "tools/dce-key-sim/tool_options.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A zone with a clock change, as a rule that needs no zone files:
// 2030-03-31 02:00 CET becomes 03:00 CEST.
constexpr char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Formats with gmtime_r, which does not apply TZ, so the text shows the instant itself and a zone
// error cannot cancel out on the way back.
std::string UtcText(std::time_t at) {
  std::tm t = {};
  gmtime_r(&at, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return text;
}

// Parse's result for the command line "dce-key-sim ARGS...".
Quor_R12::Status ParseArgs(std::vector<std::string> args, dce_key_sim::Options *options) {
  args.insert(args.begin(), "dce-key-sim");
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return dce_key_sim::Parse(static_cast<int>(args.size()), argv.data(), options);
}

// What SettleOptions makes of the command line "dce-key-sim ARGS..." for a
// run started at `now`.
Quor_R12::Status Settle(const std::vector<std::string> &args, std::time_t now, dce_key_sim::Options *options,
                        dce_key_sim::Report *report) {
  Quor_R12::Status parsed = ParseArgs(args, options);
  if (!parsed.ok()) return parsed;
  dce_key_sim::Schedule schedule;
  return dce_key_sim::SettleOptions(now, options, report, &schedule);
}

std::string Traced(const std::vector<std::string> &args) {
  std::string line;
  for (const std::string &arg : args) line += " '" + arg + "'";
  return line;
}

}  // namespace

TEST(ToolOptions, ParseTakesItsOptionsAndSaysWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string wrong;  // "" for options that are good
    unsigned timeout;   // when good
  } cases[] = {
      {{}, "", dce_key_sim::kDefaultTimeout},
      {{"--check", "--at", "2030-01-16 08:30", "--instance", "host-1.a_b"}, "", dce_key_sim::kDefaultTimeout},
      {{"--library"}, "missing value for --library", 0},
      {{"--at", ""}, "missing value for --at", 0},
      {{"--bogus"}, "unknown option --bogus", 0},
      {{"--json", "-j"}, "unknown option -j", 0},
      {{"--timeout", "1"}, "", 1},
      {{"--timeout", "3600"}, "", dce_key_sim::kLongestTimeout},
      {{"--timeout", "3601"}, "--timeout takes whole seconds from 1 to 3600, not '3601'", 0},
      {{"--timeout", "0"}, "--timeout takes whole seconds from 1 to 3600, not '0'", 0},
      {{"--timeout", "030"}, "--timeout takes whole seconds from 1 to 3600, not '030'", 0},
      {{"--timeout", "-5"}, "--timeout takes whole seconds from 1 to 3600, not '-5'", 0},
      {{"--timeout", "5s"}, "--timeout takes whole seconds from 1 to 3600, not '5s'", 0},
      // Past what stoul holds: refused, not thrown.
      {{"--timeout", "99999999999999999999"},
       "--timeout takes whole seconds from 1 to 3600, not '99999999999999999999'",
       0},
      {{"--demo", "--dir", "/srv/host"}, "--demo chooses its own directory", 0},
      {{"--demo", "--check"}, "--check is for a host's real files, not the demo", 0},
      {{"--demo", "--user", "trader"}, "--user is for a host's real files, not the demo", 0},
      {{"--demo", "--instance", "a"}, "--instance is for a host's real files, not the demo", 0},
      {{"--instance", "a/b"}, "--instance takes letters, digits, '.', '_' and '-', not 'a/b'", 0},
      {{"--check", "--json"}, "--check --json needs --output FILE", 0},
      // Refused by length before any pattern sees them: a match recursing
      // once a character ran out of stack.
      {{"--instance", std::string(70000, 'a')}, "--instance takes at most 4096 bytes, not 70000", 0},
      {{"--schedule", "Mon " + std::string(40000, '1')}, "--schedule takes at most 4096 bytes, not 40004", 0},
      {{"--dir", "/" + std::string(4095, 'd')}, "", dce_key_sim::kDefaultTimeout},
      // A value that looks like the next option is one, unless attached.
      {{"--json", "--output", "--check"},
       "--output needs a value, not the option --check (write --output=--check for a value that begins with --)",
       0},
      {{"--json", "--output=--check"}, "", dce_key_sim::kDefaultTimeout},
      {{"--timeout=5", "--at=2030-01-16 08:30"}, "", 5},
      {{"--output="}, "missing value for --output", 0},
      {{"--json=yes"}, "--json takes no value", 0},
      {{"--bogus=1"}, "unknown option --bogus=1", 0},
      {{"--check", "--json", "--output", "/tmp/report.json"}, "", dce_key_sim::kDefaultTimeout},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Traced(c.args));
    dce_key_sim::Options options;
    EXPECT_EQ(ParseArgs(c.args, &options).why, c.wrong);
    if (c.wrong.empty()) {
      EXPECT_EQ(options.timeout, c.timeout);
    }
  }
}

// Each row is read in its own zone and checked as UTC. CET-1 in a TZ rule means one hour ahead of
// UTC, so 08:30 becomes 07:30 in January and, in summer time, 06:30 in July.
TEST(ToolOptions, ParseLocalTimeTakesOnlyTimesThatExist) {
  const struct {
    const char *tz, *text;
    const char *utc;  // nullptr: refused
  } cases[] = {
      {kCet, "2030-01-16 08:30", "2030-01-16 07:30:00"},
      {kCet, "2030-01-16 08:30:59", "2030-01-16 07:30:59"},
      {kCet, "2030-07-16 08:30", "2030-07-16 06:30:00"},  // summer time
      {kCet, "2028-02-29 12:00", "2028-02-29 11:00:00"},  // a leap day
      {kCet, "9999-12-31 23:59:59", "9999-12-31 22:59:59"},
      {kCet, "2030-02-29 12:00", nullptr},  // no leap year
      {kCet, "2030-02-30 12:00", nullptr},
      {kCet, "2030-04-31 12:00", nullptr},
      {kCet, "2030-00-10 12:00", nullptr},
      {kCet, "2030-13-01 12:00", nullptr},
      {kCet, "2030-01-16 24:00", nullptr},
      {kCet, "2030-01-16 12:60", nullptr},
      {kCet, "2030-01-16 23:59:60", nullptr},               // a leap second is no local time
      {kCet, "2030-03-31 02:30", nullptr},                  // skipped by the clock change
      {"UTC0", "2030-03-31 02:30", "2030-03-31 02:30:00"},  // where none skips it
      {kCet, "2030-03-31 03:00", "2030-03-31 01:00:00"},
      {kCet, "0000-01-01 00:00", nullptr},  // the calendar has no year 0000
      {kCet, "26-12-23 08:30", nullptr},
      {kCet, "2030-1-16 08:30", nullptr},
      {kCet, "2030-01-16 8:30", nullptr},
      {kCet, "2030-01-16T08:30", nullptr},
      {kCet, "2030-01-16 08:30 ", nullptr},
      {kCet, "2030-01-16", nullptr},
      {kCet, "", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("TZ=") + c.tz + " '" + c.text + "'");
    // The 1 lets this row's zone overwrite the one before it, and tzset makes the C library take
    // it up.
    setenv("TZ", c.tz, 1);
    tzset();
    std::time_t at = 0;
    bool parsed = dce_key_sim::ParseLocalTime(c.text, &at);
    EXPECT_EQ(parsed, c.utc != nullptr);
    // Both conditions are needed: a row wrongly accepted has no text to compare with, and one
    // wrongly refused has no instant worth reading. The check above has already reported either.
    if (parsed && c.utc != nullptr) {
      EXPECT_EQ(UtcText(at), c.utc);
    }
  }
  // TZ belongs to the whole process, so later tests would otherwise run in the last row's zone.
  unsetenv("TZ");
  tzset();
}

TEST(ToolOptions, SettleMakesTheReportsNamesAbsolute) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string cwd = here, srv = "/srv/host";
  using dce_key_sim::RunMode;
  const struct {
    std::vector<std::string> args;
    std::string wrong;  // "" when settled
    RunMode mode;
    std::string hostDir, host, output, prometheus;  // as settled, also when wrong
  } cases[] = {
      {{}, "", RunMode::kReport, cwd, cwd, "", ""},
      {{"--demo"}, "", RunMode::kDemo, "", "demo", "", ""},
      {{"--check", "--dir", "/srv//host/.", "--instance", "desk-1"}, "", RunMode::kCheck, srv, "desk-1", "", ""},
      // A directory gets the host's own metrics file: by a trailing '/',
      // or because it is one.
      {{"--dir", srv, "--prometheus", "/var/tf/"}, "", RunMode::kReport, srv, srv, "", "/var/tf/dce_key_srv_host.prom"},
      {{"--dir", srv, "--prometheus", "/dev"}, "", RunMode::kReport, srv, srv, "", "/dev/dce_key_srv_host.prom"},
      {{"--dir", srv, "--prometheus", "/"}, "", RunMode::kReport, srv, srv, "", "/dce_key_srv_host.prom"},
      {{"--dir", "/", "--prometheus", "/m/"}, "", RunMode::kReport, "/", "/", "", "/m/dce_key_root.prom"},
      {{"--output", "-", "--prometheus", "-"}, "", RunMode::kReport, cwd, cwd, "-", "-"},
      {{"--output", "r.txt", "--prometheus", "m/./x.prom"},
       "",
       RunMode::kReport,
       cwd,
       cwd,
       cwd + "/r.txt",
       cwd + "/m/x.prom"},
      // The name that is no file is dropped; the other is still written.
      {{"--output", "out/.", "--prometheus", "m.prom"},
       "cannot write out/.: it names no file",
       RunMode::kReport,
       cwd,
       cwd,
       "",
       cwd + "/m.prom"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Traced(c.args));
    dce_key_sim::Options options;
    dce_key_sim::Report report;
    EXPECT_EQ(Settle(c.args, 0, &options, &report).why, c.wrong);
    EXPECT_EQ(report.mode, c.mode);
    EXPECT_EQ(report.hostDir, c.hostDir);
    EXPECT_EQ(report.host, c.host);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.prometheus, c.prometheus);
  }
}

TEST(ToolOptions, SettleTakesTheScheduleThenTheTimeAsked) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::time_t now = 1894752000;  // 2030-01-16 00:00:00 UTC, a Wednesday
  const std::time_t thursdayEvening = now + 44 * 3600 + 1800, wednesdayMorning = now + 8 * 3600 + 1800;
  const struct {
    std::vector<std::string> args;
    std::string wrong;        // "" when settled
    std::time_t at, nextDue;  // as settled, also when wrong
  } cases[] = {
      {{}, "", now, 0},
      {{"--schedule", "Mon..Fri 08:30"}, "", now, wednesdayMorning},
      {{"--at", "2030-01-17 20:30"}, "", thursdayEvening, 0},
      // The next check is due after the run, whatever time it checks for.
      {{"--schedule", "Mon..Fri 08:30", "--at", "2030-01-17 20:30"}, "", thursdayEvening, wednesdayMorning},
      {{"--schedule", "Mon..Fry 08:30"},
       "--schedule takes 'DAYS HH:MM[,HH:MM...] [/DATES-FILE]', e.g. 'Mon..Fri 08:30,20:30', not 'Mon..Fry 08:30'",
       now,
       0},
      {{"--schedule", "Mon..Fri 08:30 /nonexistent/dates"},
       "cannot read the dates file /nonexistent/dates of --schedule",
       now,
       0},
      // The schedule is settled before the time asked for.
      {{"--schedule", "Sat 09:00", "--at", "2030-02-30 09:00"},
       "--at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '2030-02-30 09:00'",
       now,
       now + 3 * 86400 + 9 * 3600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Traced(c.args));
    dce_key_sim::Options options;
    dce_key_sim::Report report;
    EXPECT_EQ(Settle(c.args, now, &options, &report).why, c.wrong);
    EXPECT_EQ(report.ranAt, now);
    EXPECT_EQ(report.at, c.at);
    EXPECT_EQ(report.atGiven, c.at != now);
    EXPECT_EQ(report.nextDue, c.nextDue);
  }
  unsetenv("TZ");
  tzset();
}

TEST(ToolOptions, HostDirectoryAndUserAreChecked) {
  const struct {
    const char *dir, *wrong;
  } dirs[] = {
      {"/", ""},
      {"/nonexistent/host", "cannot use /nonexistent/host as the host's directory: No such file or directory"},
      {"/dev/null", "cannot use /dev/null as the host's directory: not a directory"},
  };
  for (const auto &c : dirs) EXPECT_EQ(dce_key_sim::CheckHostDirectory(c.dir).why, c.wrong) << c.dir;

  const struct {
    const char *name;
    uid_t euid;
    const char *wrong;
    bool asUser;
  } users[] = {
      {"", 1000, "", false},  // no --user: the tool's own
      {"root", 0, "", false},
      {"0", 0, "", false},
      {"nobody", 0, "", true},
      {"root", 1000, "--user needs root", false},
      {"no-such-user-here", 0, "--user: no user no-such-user-here", false},
      {"4294967296", 0, "--user: no user 4294967296", false},
  };
  for (const auto &c : users) {
    SCOPED_TRACE(c.name);
    dce_key_sim::CallSetup setup;
    EXPECT_EQ(dce_key_sim::SettleUser(c.name, c.euid, &setup).why, c.wrong);
    EXPECT_EQ(setup.asUser, c.asUser);
    if (*c.wrong == '\0' && *c.name != '\0') {
      EXPECT_EQ(setup.userName, std::string(c.name) == "0" ? "root" : c.name);
    }
  }
}
