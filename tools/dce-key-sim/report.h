// The report of one run of dce-key-sim: as a table for people, as JSON for
// scripts, as node_exporter textfile metrics, and as a monitoring plugin's
// status line.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "public/file/status.h"
#include "tools/dce-key-sim/call_run.h"
#include "tools/dce-key-sim/key_inspection.h"
#include "tools/dce-key-sim/register_report.h"
#include "tools/dce-key-sim/verdict.h"

namespace dce_key_sim {

// What a run does: report a call (the default), --check or --demo.
enum class RunMode { kReport, kCheck, kDemo };

const char *RunModeName(RunMode mode);  // "report", "check", "demo"

struct Report {
  RunMode mode = RunMode::kReport;
  std::string library;
  std::string hostDir;      // where config.ini was read ("" for the demo)
  std::string host;         // names the check's metrics: --instance, the host's directory, or "demo"
  std::time_t at = 0;       // the local time checked for
  bool atGiven = false;     // from --at, not the clock
  std::time_t ranAt = 0;    // when the check ran
  std::time_t nextDue = 0;  // when the next check is due by --schedule, 0 without one
  bool scheduled = false;   // --schedule was given
  bool holiday = false;     // the day of `at` is in its dates file
  std::string notDue;       // why no check was due, so none was made; "" when one was
  KeyFileSummary keyFile;
  bool ran = false;  // the call was made
  int result = -1;
  std::vector<RegisterRow> rows;
  std::vector<SlotState> slots;
  bool decoding = false;
  std::vector<Problem> problems;
  Severity status = Severity::kUnknown;
  std::string logLines;            // where the call's own log lines went
  bool logDirectoryKnown = false;  // outside the demo, once the call ran
  LogDirectory logDirectory;       // where the host's log file would go
};

// "2026-12-23 15:30:00" and "CET" with "+01:00", in the process's time zone.
std::string LocalTimeText(std::time_t at);
std::string TimeZoneName(std::time_t at);
std::string UtcOffset(std::time_t at);

std::string FormatTable(const Report &report);
std::string FormatJson(const Report &report);
// Each series labelled with `host` alone (and `slot`): the same series from
// run to run. What a check did not look at is left out.
std::string FormatPrometheus(const Report &report);
// The monitoring plugin's output: "DCE_KEY OK - … | perfdata", with the
// gravest problem shortened, then each problem in full on a line of its own
// ("WARNING: …"), each with its newline.
std::string StatusLine(const Report &report);

// `text` for the plugin's output, where a '|' would start perfdata: each
// '|' is shown as U+00A6 (a broken bar).
std::string PluginText(std::string text);

// Fails, saying why, when the TZ of the environment names no time zone
// (the C library then takes local time as UTC); succeeds when it names
// one or is not set.
Quor_R12::Status TimeZoneFault();

}  // namespace dce_key_sim
