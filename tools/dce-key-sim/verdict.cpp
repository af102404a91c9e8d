#include "tools/dce-key-sim/verdict.h"

#include "card_sim/sim_card.h"
#include "public/log/line/log_level.h"
#include "public/log/line/log_line.h"
#include "src/contract/config_file.h"
#include "src/contract/register_map.h"
#include "src/readers/log_line_parse.h"

using dce_key::contract::ConfigFailedText;

namespace dce_key_sim {

namespace {

struct AddressRegisters {
  uint32_t first, second;  // the second is the MAC's high word, or the first again
  const char *what;
};

const AddressRegisters kAddresses[] = {
    {L2_NET_DST_MAC_LOW, L2_NET_DST_MAC_HIGH, "the level-2 destination MAC (DSTMAC)"},
    {L2_NET_DST_IP_LOW, L2_NET_DST_IP_LOW, "the level-2 destination IPv4 address (DSTIP)"},
    {L2_NET_SRC_MAC_LOW, L2_NET_SRC_MAC_HIGH, "the level-2 source MAC (SRCMAC)"},
    {L2_NET_SRC_IP_LOW, L2_NET_SRC_IP_LOW, "the level-2 source IPv4 address (SRCIP)"},
    {LEVEL2_MULTI_IP_A, LEVEL2_MULTI_IP_A, "the multicast group address of source A (multi_ipport_A)"},
    {LEVEL2_MULTI_IP_B, LEVEL2_MULTI_IP_B, "the multicast group address of source B (multi_ipport_B)"},
};

// Names the slots whose loaded state equals `loaded`, joined by " and "; empty when there is none,
// which JudgeCall uses as its test.
std::string SlotList(const std::vector<SlotState> &slots, bool loaded) {
  std::string names;
  for (const SlotState &slot : slots) {
    if (slot.Loaded() == loaded) names += names.empty() ? std::string(1, slot.name) : std::string(" and ") + slot.name;
  }
  return names;
}

}  // namespace

const char *SeverityName(Severity status) {
  switch (status) {
    case Severity::kOk: return "OK";
    case Severity::kWarning: return "WARNING";
    case Severity::kCritical: return "CRITICAL";
    case Severity::kUnknown: break;
  }
  return "UNKNOWN";
}

// Handles text whose last line lacks a newline, and skips empty lines. A line that ParseLogLine
// does not recognise is kept as a direct one, with level 0 and without its trailing spaces.
std::vector<LibraryLine> ParseLibraryLines(const std::string &lines) {
  std::vector<LibraryLine> parsed;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(at, end - at);
    at = end + 1;
    Quor_R12::LogLineParts parts;
    if (Quor_R12::ParseLogLine(line, &parts)) {
      parsed.push_back({true, parts.level, parts.message});
    } else if (!line.empty()) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      parsed.push_back({false, 0, line});
    }
  }
  return parsed;
}

std::vector<Problem> JudgeCall(const CallOutcome &call, const exanic_t *card, const std::vector<SlotState> &slots,
                               const KeyFileSummary &keyFile) {
  // The call logs every error and warning; the host's mask may hide some.
  auto hidden = [&](Quor_R12::ELOGLEVEL level) {
    return call.hostLogMask >= 0 && (call.hostLogMask & level) == 0
               ? " (the host's log_level " + std::to_string(call.hostLogMask) + " would not show it)"
               : std::string();
  };
  std::vector<Problem> problems;
  std::vector<LibraryLine> lines = ParseLibraryLines(call.lines);
  if (call.result != 0) {
    // The reason is the library's own: its error lines, and its direct
    // lines about config.ini, in the order it wrote them.
    std::string reason;
    for (const LibraryLine &line : lines) {
      if ((line.logged && line.level == Quor_R12::LOG_ERROR) || (!line.logged && line.message == ConfigFailedText())) {
        reason += (reason.empty() ? "" : " / ") + line.message;
      }
    }
    problems.push_back(
        {Severity::kCritical, "the load would fail: " + (reason.empty() ? "dce_key_init returned -1" : reason)});
  } else {
    std::string loaded = SlotList(slots, true), missing = SlotList(slots, false);
    if (loaded.empty()) {
      problems.push_back({Severity::kCritical, "no slot would get a key"});
    } else if (!missing.empty()) {
      problems.push_back(
          {Severity::kWarning, "only the " + loaded + " slot would get a key, not the " + missing + " slot"});
    }
    if (sim_card::Read(card, DCE_KEY_DECODE_SWITCH) != 1) {
      problems.push_back({Severity::kCritical, "the decode switch would stay off"});
    }
  }
  // What a --library build under test gave the card, against the records
  // the check read; the later record naming a slot is the one it loads.
  for (const SlotState &slot : slots) {
    const KeyRecordSummary *record = nullptr;
    for (const KeyRecordSummary &r : keyFile.records) record = r.slot == slot.name ? &r : record;
    if (!slot.Loaded() || record == nullptr ||
        (slot.method == record->method && slot.fingerprint == record->fingerprint)) {
      continue;
    }
    problems.push_back({Severity::kCritical, std::string("the ") + slot.name + " slot would get method " +
                                                 std::to_string(slot.method) + " and key " + slot.fingerprint +
                                                 ", but record " + std::to_string(record->number) +
                                                 " of the key file holds method " + std::to_string(record->method) +
                                                 " and key " + record->fingerprint});
  }
  if (keyFile.records.size() == 2 && keyFile.records[0].slot != '\0' &&
      keyFile.records[0].slot == keyFile.records[1].slot) {
    problems.push_back({Severity::kWarning, std::string("both records name the ") + keyFile.records[0].slot +
                                                " slot: the second replaces the first"});
  }
  // Written before the host's mask applies: shown whatever it is.
  if (!call.hostLogLevelWarning.empty()) {
    problems.push_back({Severity::kWarning, "the library warned: " + call.hostLogLevelWarning});
  }
  for (const LibraryLine &line : lines) {
    if (line.logged && line.level == Quor_R12::LOG_WARNING)
      problems.push_back({Severity::kWarning, "the library warned: " + line.message + hidden(Quor_R12::LOG_WARNING)});
  }
  for (const AddressRegisters &address : kAddresses) {
    if (sim_card::Written(card, address.first) && sim_card::Read(card, address.first) == 0 &&
        sim_card::Read(card, address.second) == 0) {
      problems.push_back({Severity::kWarning, std::string(address.what) + " would be 0"});
    }
  }
  return problems;
}

Severity Overall(const std::vector<Problem> &problems) {
  Severity status = Severity::kOk;
  // Taking the maximum relies on the enumerators of Severity being ordered by gravity; kWarning
  // and kCritical together give kCritical.
  for (const Problem &problem : problems) status = std::max(status, problem.severity);
  return status;
}

}  // namespace dce_key_sim
