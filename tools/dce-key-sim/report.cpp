#include "tools/dce-key-sim/report.h"

#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "public/file/file.h"
#include "src/readers/text_format.h"

using dce_key::readers::FormatText;
using dce_key::readers::Shortened;

namespace dce_key_sim {

namespace {

std::tm Local(std::time_t at) {
  // Starts zeroed, so that after a failed conversion tm_zone is null, which TimeZoneName turns
  // into an empty string.
  std::tm local = {};
  localtime_r(&at, &local);
  return local;
}

std::string SlotName(char slot) { return slot == '\0' ? "none" : std::string(1, slot); }

std::string KeyFileLines(const KeyFileSummary &key) {
  std::string text = "key file:   " + key.path + "\n";
  if (key.type != KeyFileType::kMissing) {
    text += "            " + std::string(KeyFileTypeName(key.type)) + ", owner " +
            (key.ownerName.empty() ? "" : key.ownerName + " ") + "(uid " + std::to_string(key.owner) + "), mode " +
            Quor_R12::ModeText(key.mode) + ", " + std::to_string(key.size) + " bytes, modified " +
            LocalTimeText(key.modified) + "\n";
  } else {
    text += "            missing\n";
  }
  text += std::string("            ") +
          (key.trusted ? "the loader would read it" : "the loader would refuse it: " + key.verdict) + "\n";
  for (const KeyRecordSummary &r : key.records) {
    text += FormatText("            record %d: key mode %u, slot %s, method %u, fingerprint %s\n", r.number, r.keyMode,
                       SlotName(r.slot).c_str(), r.method, r.fingerprint.c_str());
  }
  return text;
}

std::string LogDirectoryText(const LogDirectory &dir) {
  std::string text = dir.path + (dir.configured ? " (log_path)" : " (the working directory)");
  if (!dir.exists) return text + ", does not exist";
  return text + (dir.writable ? ", the host's user could create a file there"
                              : ", the host's user could not create a file there (" + dir.why + ")");
}

// The perfdata of the status line, in the monitoring-plugins syntax
// 'label'=value[unit];[warn];[crit];[min];[max].
std::string PerfData(const Report &report) {
  int loaded = 0;
  for (const SlotState &slot : report.slots) loaded += slot.Loaded() ? 1 : 0;
  // The age counts from the clock time of the run, not from `at`, which --at can move by days. A
  // run at 1000 with a file modified at 400 gives 600s; a file dated after the run gives a
  // negative age.
  std::string age = report.keyFile.type == KeyFileType::kUnseen || report.keyFile.type == KeyFileType::kMissing
                        ? std::string("U")
                        : std::to_string(static_cast<long long>(report.ranAt - report.keyFile.modified)) + "s";
  // What the check did not see is U, unknown.
  std::string slots = report.ran ? std::to_string(loaded) : "U",
              decoding = report.ran ? (report.decoding ? "1" : "0") : "U";
  // The range "1:" stands in the critical place and alerts below 1, so no loaded slot is critical
  // while one of two is not. The warning place stays empty.
  return FormatText("slots_loaded=%s;;1:;0;2 key_file_age=%s;;;0 decoding=%s;;1:;0;1", slots.c_str(), age.c_str(),
                    decoding.c_str());
}

// `text` as valid UTF-8: a byte that starts no valid sequence (a GBK name,
// a path in another encoding) is written as the four characters \xNN.
std::string ValidUtf8(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char c = byte(0);
    // The lead byte sets the sequence's length. 80 to BF only continue a sequence, C0 and C1 could
    // only start overlong forms, and F5 and above lie past the Unicode range, so all of them get
    // 0.
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // The length test must come before the loop, which would otherwise read past the end of a text
    // cut inside a character.
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (byte(k) & 0xC0) == 0x80;
    // No overlong form, no surrogate, nothing above U+10FFFF.
    if (ok && n >= 3) {
      // The second byte alone settles these cases: E0 80 80 is overlong, ED A0 80 is the surrogate
      // U+D800, and F4 90 80 80 is U+110000.
      unsigned char d = byte(1);
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) && !(c == 0xF0 && d < 0x90) &&
           !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(text, i, n);
      i += n;
    } else {
      // Only the lead byte is escaped, and decoding resumes at the very next one, so valid text
      // after a bad byte survives. The GBK pair D6 D0 at the end of a text becomes \xd6\xd0.
      out += FormatText("\\x%02x", c);
      ++i;
    }
  }
  return out;
}

// Rewrites string values in place at any depth. Object keys are not touched, so they must be valid
// UTF-8 already.
void MakeValidUtf8(nlohmann::json &value) {
  if (value.is_string()) {
    value = ValidUtf8(value.get<std::string>());
  } else if (value.is_structured()) {
    for (auto &inner : value) MakeValidUtf8(inner);
  }
}

// The first line's text: the gravest problem, shortened, for a line that a
// monitoring system shows whole; the long output has each in full.
std::string Summary(const Report &report) {
  if (!report.notDue.empty()) {
    return "no check due (" + report.notDue + "), the next at " +
           (report.nextDue > 0 ? LocalTimeText(report.nextDue) : std::string("none by --schedule"));
  }
  if (report.status == Severity::kOk) {
    return "A and B slots would get their keys, decoding on";
  }
  constexpr std::size_t kProblemLimit = 80;
  std::string first = report.problems.empty() ? "the check could not be made" : report.problems.front().text;
  std::size_t more = report.problems.empty() ? 0 : report.problems.size() - 1;
  return Shortened(first, kProblemLimit) + (more > 0 ? FormatText(" (+%zu more)", more) : "");
}

}  // namespace

const char *RunModeName(RunMode mode) {
  // Without a default case a compiler can warn when a new mode is not handled here. The return
  // after the switch also serves a value outside the enum.
  switch (mode) {
    case RunMode::kReport: break;
    case RunMode::kCheck: return "check";
    case RunMode::kDemo: return "demo";
  }
  return "report";
}

std::string LocalTimeText(std::time_t at) {
  std::tm local = Local(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string TimeZoneName(std::time_t at) {
  std::tm local = Local(at);
  return local.tm_zone != nullptr ? local.tm_zone : "";
}

std::string UtcOffset(std::time_t at) {
  long offset = Local(at).tm_gmtoff;
  // The sign is taken before the offset is made positive, so that it survives when the hours are
  // 0: -1800 gives -00:30. For -12600, 12600 / 3600 is 3 and 210 % 60 is 30, giving -03:30.
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return FormatText("%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
}

std::string FormatTable(const Report &report) {
  std::string text = std::string("dce-key-sim ") + RunModeName(report.mode) + " for " + LocalTimeText(report.at) + " " +
                     TimeZoneName(report.at) + " (UTC" + UtcOffset(report.at) + ")" +
                     (report.atGiven ? ", given by --at" : ", now") + "\n";
  text += "library:    " + report.library + "\n";
  if (!report.hostDir.empty()) text += "config.ini: " + report.hostDir + "/config.ini\n";
  text += KeyFileLines(report.keyFile);
  if (report.ran) {
    text += "result:     dce_key_init returned " + std::to_string(report.result) + "\n";
    for (const SlotState &slot : report.slots) {
      text += FormatText("slot %c:     %s, method code %u, fingerprint %s\n", slot.name,
                         slot.Loaded() ? "key loaded" : "no key", slot.method,
                         slot.fingerprint.empty() ? "-" : slot.fingerprint.c_str());
    }
    text += std::string("decoding:   ") + (report.decoding ? "on" : "off") + "\n";
    text += "log lines:  " + report.logLines + "\n";
  }
  if (report.logDirectoryKnown) text += "log dir:    " + LogDirectoryText(report.logDirectory) + "\n";
  if (!report.notDue.empty()) return text + "verdict:    none: " + Summary(report) + "\n";
  text += std::string("verdict:    ") + SeverityName(report.status) + "\n";
  for (const Problem &problem : report.problems) {
    text += std::string("  ") + SeverityName(problem.severity) + ": " + problem.text + "\n";
  }
  if (!report.ran) return text;

  text += "\n" + FormatText("%-9s %-22s %-10s %s\n", "register", "name", "value", "meaning");
  for (const RegisterRow &row : report.rows) {
    std::string index =
        row.count > 1 ? FormatText("%u-%u", row.first, row.first + row.count - 1) : std::to_string(row.first);
    text += FormatText("%-9s %-22s %-10s ", index.c_str(), row.name.empty() ? "-" : row.name.c_str(),
                       row.keyWords ? "written" : Hex(row.value).c_str());
    text += row.meaning + "\n";
  }
  if (report.rows.empty()) text += "(no register was written)\n";
  return text;
}

std::string FormatJson(const Report &report) {
  using nlohmann::json;
  json key = {{"path", report.keyFile.path},
              {"type", KeyFileTypeName(report.keyFile.type)},
              {"trusted", report.keyFile.trusted},
              {"verdict", report.keyFile.trusted ? "trusted" : report.keyFile.verdict},
              {"records", json::array()}};
  if (report.keyFile.type != KeyFileType::kMissing) {
    key["owner"] = report.keyFile.owner;
    key["owner_name"] = report.keyFile.ownerName;
    key["mode"] = Quor_R12::ModeText(report.keyFile.mode);
    key["size"] = report.keyFile.size;
    key["modified"] = LocalTimeText(report.keyFile.modified);
    key["modified_unix"] = report.keyFile.modified;
  }
  for (const KeyRecordSummary &r : report.keyFile.records) {
    key["records"].push_back({{"record", r.number},
                              {"key_mode", r.keyMode},
                              {"slot", r.slot == '\0' ? json(nullptr) : json(std::string(1, r.slot))},
                              {"method", r.method},
                              {"fingerprint", r.fingerprint}});
  }
  json registers = json::array();
  for (const RegisterRow &row : report.rows) {
    json entry = {{"index", row.first}, {"name", row.name}, {"meaning", row.meaning}};
    if (row.keyWords) {
      entry["count"] = row.count;
      entry["written"] = true;
    } else {
      entry["value"] = row.value;
    }
    registers.push_back(entry);
  }
  json slots = json::array();
  for (const SlotState &slot : report.slots) {
    slots.push_back({{"slot", std::string(1, slot.name)},
                     {"enabled", slot.Loaded()},
                     {"method", slot.method},
                     {"fingerprint", slot.fingerprint.empty() ? json(nullptr) : json(slot.fingerprint)}});
  }
  json problems = json::array();
  for (const Problem &problem : report.problems) {
    problems.push_back({{"severity", SeverityName(problem.severity)}, {"text", problem.text}});
  }
  json document = {
      {"mode", RunModeName(report.mode)},
      {"library", report.library},
      {"local_time", LocalTimeText(report.at)},
      {"time_zone", TimeZoneName(report.at)},
      {"utc_offset", UtcOffset(report.at)},
      {"time_from_at", report.atGiven},
      {"key_file", key},
      {"result", report.ran ? json(report.result) : json(nullptr)},
      {"registers", registers},
      {"slots", slots},
      {"decoding", report.decoding},
      {"status", SeverityName(report.status)},
      {"problems", problems},
      {"log_lines", report.logLines},
  };
  if (!report.hostDir.empty()) document["config"] = report.hostDir + "/config.ini";
  if (report.scheduled) {
    document["check_due"] = report.notDue.empty();
    document["holiday"] = report.holiday;
    if (!report.notDue.empty()) document["not_due"] = report.notDue;
  }
  if (report.logDirectoryKnown) {
    document["log_directory"] = {{"path", report.logDirectory.path},
                                 {"configured", report.logDirectory.configured},
                                 {"exists", report.logDirectory.exists},
                                 {"writable", report.logDirectory.writable}};
  }
  MakeValidUtf8(document);
  return document.dump(2) + "\n";
}

std::string FormatPrometheus(const Report &report) {
  auto label = [](const std::string &text) {
    std::string out;
    for (char c : ValidUtf8(text)) {
      if (c == '\\' || c == '"') out += '\\';
      out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
  };
  const std::string host = "host=\"" + label(report.host) + "\"";
  auto metric = [&](const char *name, const char *help, const std::string &labels, long long value) {
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + "{" + host + labels +
           "} " + std::to_string(value) + "\n";
  };
  // A run for which no check was due gives no verdict: the series of one
  // would raise alerts that the schedule does not.
  const bool checked = report.notDue.empty();
  std::string text = checked ? metric("dce_key_check_status",
                                      "Verdict of the pre-session check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.", "",
                                      static_cast<int>(report.status))
                             : "";
  if (report.ran) {  // only a call shows what the card would get
    text +=
        "# HELP dce_key_slot_loaded Whether the key slot would get its key at the next load.\n"
        "# TYPE dce_key_slot_loaded gauge\n";
    for (char name : {'A', 'B'}) {
      bool loaded = false;
      for (const SlotState &slot : report.slots) loaded |= slot.name == name && slot.Loaded();
      text += FormatText("dce_key_slot_loaded{%s,slot=\"%c\"} %d\n", host.c_str(), name, loaded ? 1 : 0);
    }
    text += metric("dce_key_decoding", "Whether the decode switch would be on after the load.", "", report.decoding);
  }
  if (checked && report.keyFile.type != KeyFileType::kUnseen) {  // the key file was looked at
    text += metric("dce_key_file_mtime_seconds", "Modification time of the key file checked, 0 when missing.", "",
                   report.keyFile.modified);
  }
  text += metric("dce_key_check_timestamp_seconds", "When the check ran.", "", report.ranAt) +
          metric("dce_key_check_at_seconds", "The instant the check was for: --at, or when it ran.", "", report.at) +
          metric("dce_key_check_utc_offset_seconds", "The local time's offset from UTC at that instant.", "",
                 Local(report.at).tm_gmtoff);
  if (report.nextDue != 0) {
    text += metric("dce_key_check_next_due_seconds", "When the next check is due, by --schedule.", "", report.nextDue);
  }
  if (report.scheduled) {
    text += metric("dce_key_check_due",
                   "Whether a check was due by --schedule: 0 when none was (no session that day, it has begun, or its "
                   "check is not yet due), and nothing was checked.",
                   "", checked) +
            metric("dce_key_check_holiday", "Whether the day checked for is in the dates file of --schedule.", "",
                   report.holiday);
  }
  text += metric("dce_key_check_info", "What ran: mode is check, report or demo.",
                 ",mode=\"" + label(RunModeName(report.mode)) + "\"", 1);
  return text;
}

std::string PluginText(std::string text) {
  // The search can resume at the same place, since the replacement holds no '|' itself.
  for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at)) text.replace(at, 1, "\u00a6");
  return text;
}

std::string StatusLine(const Report &report) {
  std::string line = std::string("DCE_KEY ") + SeverityName(report.status) + " - " + Summary(report) + " (";
  if (!report.keyFile.path.empty()) line += "key file " + report.keyFile.path + " ";
  line += "for " + LocalTimeText(report.at) + " " + TimeZoneName(report.at) + ")";
  // The separator is added after PluginText has run, or it would be replaced too and the perfdata
  // lost.
  line = PluginText(line) + " | " + PerfData(report) + "\n";
  for (const Problem &problem : report.problems) {
    line += std::string(SeverityName(problem.severity)) + ": " + PluginText(problem.text) + "\n";
  }
  return line;
}

Quor_R12::Status TimeZoneFault() {
  const char *tz = std::getenv("TZ");
  if (tz == nullptr || *tz == '\0') return Quor_R12::Status::Ok();
  std::string name = tz[0] == ':' ? tz + 1 : tz;
  if (name.empty()) return Quor_R12::Status::Ok();
  // A zone file, as the C library reads one: absolute, or below TZDIR.
  const char *dir = std::getenv("TZDIR");
  std::string file =
      name[0] == '/' ? name : std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
  std::string bytes;
  // Its magic number is enough, and all that is read: TZ may name a device.
  if (Quor_R12::ReadFileStart(file, 4, &bytes).ok() && bytes == "TZif") return Quor_R12::Status::Ok();
  // Or a POSIX rule: std offset [dst [offset] [,start[/time],end[/time]]],
  // far shorter than the bound, which keeps the match's recursion shallow.
  constexpr std::size_t kLongestRule = 256;
  static const std::regex rule(
      "([A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)[+-]?[0-9]{1,2}(:[0-9]{2}){0,2}"
      "(([A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)([+-]?[0-9]{1,2}(:[0-9]{2}){0,2})?(,[^,]+,[^,]+)?)?");
  if (tz[0] != ':' && name.size() <= kLongestRule && std::regex_match(name, rule)) return Quor_R12::Status::Ok();
  return Quor_R12::Status::Error(std::string("TZ=\"") + tz + "\" names no time zone: local time is taken as UTC");
}

}  // namespace dce_key_sim
