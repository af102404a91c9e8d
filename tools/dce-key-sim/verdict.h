// The verdict of an operator's check, in the monitoring-plugins convention:
// will the right keys and settings reach the card at the next load?
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <exanic/exanic.h>

#include "tools/dce-key-sim/call_run.h"
#include "tools/dce-key-sim/key_inspection.h"
#include "tools/dce-key-sim/register_report.h"

namespace dce_key_sim {

// Ordered by gravity; the value is the plugin exit status.
enum class Severity { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

const char *SeverityName(Severity status);  // "OK", "WARNING", "CRITICAL", "UNKNOWN"

struct Problem {
  Severity severity;
  std::string text;  // one line, without colour
};

// One of the library's lines: whether its logger wrote it (not the
// library directly), its level (0 when unknown or not logged) and its
// message without colour, time stamp and position.
struct LibraryLine {
  bool logged;
  int32_t level;
  std::string message;
};
std::vector<LibraryLine> ParseLibraryLines(const std::string &lines);

// The problems of a call that ran:
//  - CRITICAL: the load failed (the library's error lines say why), no slot
//    got a key, or the decode switch stayed off;
//  - WARNING: only one slot got a key, both records name the same slot, the
//    library warned (each warning line), or a level-2 or multicast address
//    register got 0.
std::vector<Problem> JudgeCall(const CallOutcome &call, const exanic_t *card, const std::vector<SlotState> &slots,
                               const KeyFileSummary &keyFile);

// The gravest severity among `problems`, OK when there is none.
Severity Overall(const std::vector<Problem> &problems);

}  // namespace dce_key_sim
