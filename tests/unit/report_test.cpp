// The check's reports for a monitoring system: the plugin's status line
// with its perfdata, and the node_exporter metrics, from a report made by
// hand; and the verdict on a call, from the library's lines and a
// simulated card set by hand.
#include "tools/dce-key-sim/report.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <exanic/util.h>
#include <gtest/gtest.h>

#include "card_sim/sim_card.h"
#include "public/log/line/log_level.h"
#include "public/log/line/log_line.h"
#include "src/contract/config_file.h"
#include "src/contract/register_map.h"
#include "tools/dce-key-sim/verdict.h"

using dce_key::contract::ConfigFailedText;

namespace {

using dce_key_sim::KeyFileType;
using dce_key_sim::KeyRecordSummary;
using dce_key_sim::Problem;
using dce_key_sim::Report;
using dce_key_sim::RunMode;
using dce_key_sim::Severity;
using dce_key_sim::SeverityName;
using Quor_R12::LOG_ERROR;
using Quor_R12::LOG_INFO;
using Quor_R12::LOG_WARNING;

constexpr std::time_t kAt = 1894782600;  // 2030-01-16 08:30:00 UTC
// Each entry reads value;warning;critical;minimum;maximum, and U stands for an unknown value. The
// critical range 1: raises an alert below 1, so no loaded slot, or decoding switched off, is
// critical, while the file's age has no threshold.
constexpr char kNothingSeen[] = "slots_loaded=U;;1:;0;2 key_file_age=U;;;0 decoding=U;;1:;0;1";

// Local time is UTC while a test runs.
class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    // Changing the variable is not enough: tzset makes the C library take up the new zone.
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

// The slots after a call: how many of A and B got their key.
std::vector<dce_key_sim::SlotState> Slots(int loaded) {
  std::vector<dce_key_sim::SlotState> slots(2);
  for (int i = 0; i < 2; ++i) {
    slots[i].name = "AB"[i];
    // Slots fill from A onwards: 0 gives none, 1 gives A alone and 2 gives both. The two flags are
    // set together, as for a slot whose key was written and switched on.
    slots[i].enabled = slots[i].keyWritten = i < loaded;
  }
  return slots;
}

// One line as the library's logger writes it.
std::string Logged(int32_t level, const char *format, ...) {
  Quor_R12::LogStamp stamp;
  std::tm local = {};
  local.tm_year = 130;
  local.tm_mday = 16;
  Quor_R12::SetStamp(&stamp, local, kAt, 4242);
  char line[Quor_R12::kLogLineSize];
  va_list args;
  va_start(args, format);
  std::size_t length = Quor_R12::FormatLogLine(line, level, stamp, format, args);
  va_end(args);
  return std::string(line, length);
}

// A call that ran, and the card it left, for JudgeCall: by default a good
// load that logged nothing.
struct Call {
  int result = 0;
  std::string lines;
  int loaded = 2;  // slots A and B in turn that got their key
  bool decoding = true;
  int hostLogMask = 15;
  std::string hostLogLevelWarning;
  std::vector<dce_key_sim::KeyRecordSummary> records;
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // register, value
};

// JudgeCall's problems for `call`, each "SEVERITY: text". Slot A holds
// method 1 and key 1a1a1a1a, slot B method 1 and key 2b2b2b2b.
std::vector<std::string> Judged(const Call &c) {
  exanic_t *card = sim_card::Open();
  if (card == nullptr) return {"no simulated card"};
  volatile uint32_t *registers = exanic_get_devkit_registers(card);
  registers[DCE_KEY_DECODE_SWITCH] = c.decoding ? 1 : 0;
  for (const auto &[reg, value] : c.writes) registers[reg] = value;
  dce_key_sim::CallOutcome call;
  call.ran = true;
  call.result = c.result;
  call.lines = c.lines;
  call.hostLogMask = c.hostLogMask;
  call.hostLogLevelWarning = c.hostLogLevelWarning;
  std::vector<dce_key_sim::SlotState> slots = Slots(c.loaded);
  for (dce_key_sim::SlotState &slot : slots) {
    slot.method = 1;
    slot.fingerprint = slot.name == 'A' ? "1a1a1a1a" : "2b2b2b2b";
  }
  dce_key_sim::KeyFileSummary keyFile;
  keyFile.records = c.records;
  std::vector<std::string> texts;
  for (const Problem &problem : dce_key_sim::JudgeCall(call, card, slots, keyFile)) {
    texts.push_back(std::string(SeverityName(problem.severity)) + ": " + problem.text);
  }
  sim_card::Close(card);
  return texts;
}

// The perfdata of a status line: after its first '|', to the end of the line.
std::string PerfData(const std::string &line) {
  // The first separator is the right one because a '|' inside the message or the path is replaced
  // before it reaches the line.
  std::size_t bar = line.find(" | ");
  // Adding 3 steps over the separator, and the same 3 comes off the length so that the text stops
  // before the newline. Later lines, which list the problems, are left out.
  return bar == std::string::npos ? "" : line.substr(bar + 3, line.find('\n') - bar - 3);
}

}  // namespace

TEST_F(ReportTest, StatusLineShowsTheGravestProblemShortenedAndEachInFull) {
  // 80 and 81 bytes lie on either side of the limit: 80 are shown whole, while 81 become 77 and
  // three dots, again 80 in total.
  const std::string x80(80, 'x'), x81(81, 'x');
  std::string accents;  // 100 bytes, each character two
  // With two bytes to a character, a cut at 77 would split the 39th, so the expected text stops at
  // 76, which is 38 whole characters.
  for (int i = 0; i < 50; ++i) accents += "\u00e9";
  // No case here runs the call or describes the key file beyond its path, so the perfdata is the
  // same for all.
  const std::string end = std::string(" | ") + kNothingSeen + "\n";
  // The summary takes its text from the first problem and counts the others, as in (+1 more); the
  // lines below it then give each one uncut. With no problem listed, the text depends on the
  // status, and with no path the key file is not mentioned.
  const struct {
    Severity status;
    std::vector<Problem> problems;
    std::string keyPath, expected;
  } cases[] = {
      {Severity::kOk,
       {},
       "/tmp/k.bin",
       "DCE_KEY OK - A and B slots would get their keys, decoding on (key file /tmp/k.bin for 2030-01-16 08:30:00 "
       "UTC)" +
           end},
      {Severity::kUnknown, {}, "", "DCE_KEY UNKNOWN - the check could not be made (for 2030-01-16 08:30:00 UTC)" + end},
      {Severity::kCritical,
       {{Severity::kCritical, "no slot would get a key"}, {Severity::kWarning, "a | b"}},
       "/tmp/k.bin",
       "DCE_KEY CRITICAL - no slot would get a key (+1 more) (key file /tmp/k.bin for 2030-01-16 08:30:00 UTC)" + end +
           "CRITICAL: no slot would get a key\nWARNING: a \u00a6 b\n"},
      // A '|' would start the perfdata: shown as a broken bar everywhere.
      {Severity::kWarning,
       {{Severity::kWarning, "w|x"}},
       "/tmp/a|b",
       "DCE_KEY WARNING - w\u00a6x (key file /tmp/a\u00a6b for 2030-01-16 08:30:00 UTC)" + end + "WARNING: w\u00a6x\n"},
      {Severity::kWarning,
       {{Severity::kWarning, x80}},
       "",
       "DCE_KEY WARNING - " + x80 + " (for 2030-01-16 08:30:00 UTC)" + end + "WARNING: " + x80 + "\n"},
      {Severity::kWarning,
       {{Severity::kWarning, x81}},
       "",
       "DCE_KEY WARNING - " + std::string(77, 'x') + "... (for 2030-01-16 08:30:00 UTC)" + end + "WARNING: " + x81 +
           "\n"},
      // Cut between characters, never inside one.
      {Severity::kWarning,
       {{Severity::kWarning, accents}},
       "",
       "DCE_KEY WARNING - " + accents.substr(0, 76) + "... (for 2030-01-16 08:30:00 UTC)" + end +
           "WARNING: " + accents + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    Report report;
    report.at = kAt;
    // The status is set by hand and not derived from the problems, so each case has to keep the
    // two in step.
    report.status = c.status;
    report.problems = c.problems;
    report.keyFile.path = c.keyPath;
    EXPECT_EQ(dce_key_sim::StatusLine(report), c.expected);
  }
}

TEST_F(ReportTest, PerfDataIsUnknownForWhatTheCheckDidNotSee) {
  // Two things decide what is known: slots and decoding need a run, and the age needs a file that
  // was found. They are independent, so a file can have an age without a run, and a run can come
  // without a file. A symbolic link has an age too.
  const struct {
    bool ran;
    int loaded;
    bool decoding;
    KeyFileType type;
    std::time_t age;
    const char *expected;
  } cases[] = {
      {false, 0, false, KeyFileType::kUnseen, 0, kNothingSeen},
      {false, 0, false, KeyFileType::kMissing, 0, kNothingSeen},
      {false, 0, false, KeyFileType::kRegularFile, 90,
       "slots_loaded=U;;1:;0;2 key_file_age=90s;;;0 decoding=U;;1:;0;1"},
      {true, 2, true, KeyFileType::kMissing, 0, "slots_loaded=2;;1:;0;2 key_file_age=U;;;0 decoding=1;;1:;0;1"},
      {true, 1, false, KeyFileType::kRegularFile, 0, "slots_loaded=1;;1:;0;2 key_file_age=0s;;;0 decoding=0;;1:;0;1"},
      {true, 0, false, KeyFileType::kSymbolicLink, 3600,
       "slots_loaded=0;;1:;0;2 key_file_age=3600s;;;0 decoding=0;;1:;0;1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    Report report;
    report.at = report.ranAt = kAt;
    report.status = Severity::kOk;
    report.ran = c.ran;
    report.slots = c.ran ? Slots(c.loaded) : std::vector<dce_key_sim::SlotState>();
    report.decoding = c.decoding;
    report.keyFile.type = c.type;
    // Set even for a missing file, where the age would come out as 0; the expected U shows that
    // the type decides, not the time.
    report.keyFile.modified = kAt - c.age;
    EXPECT_EQ(PerfData(dce_key_sim::StatusLine(report)), c.expected);
  }
}

TEST_F(ReportTest, PrometheusLabelsAreEscapedAndValidUtf8) {
  // Raw strings show the label as it stands in the output. A byte that is not valid UTF-8 is
  // written as \xc4, and the backslash is then escaped like any other, giving two. Well-formed
  // text such as an accented letter passes unchanged.
  const struct {
    const char *host, *label;
  } cases[] = {
      {"/srv/host", R"(host="/srv/host")"},
      {R"(a\b)", R"(host="a\\b")"},
      {R"(say "hi")", R"(host="say \"hi\"")"},
      {"two\nlines", R"(host="two\nlines")"},
      {"\u00e9t\u00e9", "host=\"\u00e9t\u00e9\""},
      {"gbk\xc4\xe3", R"(host="gbk\\xc4\\xe3")"},     // a name in another encoding
      {"\xed\xa0\x80", R"(host="\\xed\\xa0\\x80")"},  // a surrogate
      {"\xe0\x80\xaf", R"(host="\\xe0\\x80\\xaf")"},  // an overlong '/'
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Report report;
    report.host = c.host;
    // The search runs from the metric's name to the newline, so host must be the only label. The 3
    // is the status of a report that keeps its default.
    EXPECT_NE(dce_key_sim::FormatPrometheus(report).find(std::string("dce_key_check_status{") + c.label + "} 3\n"),
              std::string::npos);
  }
}

TEST_F(ReportTest, PrometheusLeavesOutWhatTheCheckDidNotLookAt) {
  const struct {
    RunMode mode;
    bool ran;
    KeyFileType type;
    std::time_t nextDue;
    const char *series;  // the metrics' names, in order, without "dce_key_"
    const char *info;
    bool scheduled = false;  // --schedule
    const char *notDue = "";
  } cases[] = {
      {RunMode::kReport, false, KeyFileType::kUnseen, 0,
       "check_status check_timestamp_seconds check_at_seconds check_utc_offset_seconds check_info",
       R"(dce_key_check_info{host="h",mode="report"} 1)"},
      {RunMode::kCheck, false, KeyFileType::kMissing, kAt + 60,
       "check_status file_mtime_seconds check_timestamp_seconds check_at_seconds check_utc_offset_seconds "
       "check_next_due_seconds check_info",
       R"(dce_key_check_info{host="h",mode="check"} 1)"},
      {RunMode::kDemo, true, KeyFileType::kRegularFile, 0,
       "check_status slot_loaded decoding file_mtime_seconds check_timestamp_seconds check_at_seconds "
       "check_utc_offset_seconds check_info",
       R"(dce_key_check_info{host="h",mode="demo"} 1)"},
      {RunMode::kCheck, true, KeyFileType::kRegularFile, kAt + 60,
       "check_status slot_loaded decoding file_mtime_seconds check_timestamp_seconds check_at_seconds "
       "check_utc_offset_seconds check_next_due_seconds check_due check_holiday check_info",
       "dce_key_check_due{host=\"h\"} 1", true},
      // No check was due: no verdict, nothing that would alert.
      {RunMode::kCheck, false, KeyFileType::kUnseen, kAt + 60,
       "check_timestamp_seconds check_at_seconds check_utc_offset_seconds check_next_due_seconds check_due "
       "check_holiday check_info",
       "dce_key_check_due{host=\"h\"} 0", true, "the session has begun"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.series);
    Report report;
    report.mode = c.mode;
    report.host = "h";
    report.ran = c.ran;
    report.keyFile.type = c.type;
    report.nextDue = c.nextDue;
    report.scheduled = c.scheduled;
    report.notDue = c.notDue;
    std::string text = dce_key_sim::FormatPrometheus(report), series, line;
    for (std::istringstream lines(text); std::getline(lines, line);) {
      std::istringstream words(line);
      std::string hash, type, name;
      if (words >> hash >> type >> name && hash == "#" && type == "TYPE") {
        series += (series.empty() ? "" : " ") + name.substr(std::string("dce_key_").size());
      }
    }
    EXPECT_EQ(series, c.series);
    EXPECT_NE(text.find(std::string(c.info) + "\n"), std::string::npos) << text;
  }
}

TEST(Verdict, ParseLibraryLinesTellsLoggedLinesFromDirectOnes) {
  const std::string failed = ConfigFailedText(), unplaced = Logged(LOG_ERROR, "no position");
  const struct {
    std::string lines;
    std::vector<std::string> parsed;  // "L<level> message" when logged, "D message" when not
  } cases[] = {
      {"", {}},
      {Logged(LOG_WARNING, "[src/a.cpp:7] [Init] %s", "it warns"), {"L2 it warns"}},
      {Logged(LOG_ERROR, "[src/a.cpp:7][Init] no blank"), {"L1 no blank"}},  // the position's blank is optional
      {Logged(3, "[src/a.cpp:7] [Init] two levels"), {"L0 two levels"}},     // an unknown level is 0
      // Direct lines lose their trailing blanks; empty ones are no lines.
      {failed + " \n\n" + Logged(LOG_INFO, "[src/a.cpp:1] [f] x") + "tail  ", {"D " + failed, "L4 x", "D tail"}},
      // A line that is not the logger's whole is the library's own.
      {"\33[31;1m [E] no stamp\n", {"D \33[31;1m [E] no stamp"}},
      // A line of the logger's shape needs a position to be one of its own.
      {unplaced, {"D " + unplaced.substr(0, unplaced.size() - 2)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> parsed;
    for (const dce_key_sim::LibraryLine &line : dce_key_sim::ParseLibraryLines(c.lines)) {
      parsed.push_back(line.logged ? "L" + std::to_string(line.level) + " " + line.message : "D " + line.message);
      if (!line.logged) {
        EXPECT_EQ(line.level, 0);
      }
    }
    EXPECT_EQ(parsed, c.parsed);
  }
}

TEST(Verdict, JudgeCallGivesTheReasonsOfAFailedLoad) {
  const std::string first = Logged(LOG_ERROR, "[src/a.cpp:1] [f] first"),
                    aside = Logged(LOG_WARNING, "[a.cpp:2] [f] w");
  const struct {
    std::string lines;
    std::vector<std::string> problems;
  } cases[] = {
      {"", {"CRITICAL: the load would fail: dce_key_init returned -1"}},
      // Its error lines and its direct line about config.ini, in order;
      // a warning stays a warning.
      {first + ConfigFailedText() + " \n" + aside + Logged(LOG_ERROR, "[a.cpp:3] [f] second"),
       {"CRITICAL: the load would fail: first / " + ConfigFailedText() + " / second",
        "WARNING: the library warned: w"}},
      {"other words\n" + first, {"CRITICAL: the load would fail: first"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    Call call;
    call.result = -1;
    call.lines = c.lines;
    call.loaded = 0;
    call.decoding = false;
    EXPECT_EQ(Judged(call), c.problems);
  }
}

TEST(Verdict, JudgeCallHoldsTheSlotsToTheKeyFile) {
  const KeyRecordSummary a = {1, 0, 'A', 1, "1a1a1a1a"}, b = {2, 0, 'B', 1, "2b2b2b2b"};
  const struct {
    int loaded;
    bool decoding;
    std::vector<KeyRecordSummary> records;
    std::vector<std::string> problems;
  } cases[] = {
      {2, true, {a, b}, {}},
      {0, false, {}, {"CRITICAL: no slot would get a key", "CRITICAL: the decode switch would stay off"}},
      {1, true, {a}, {"WARNING: only the A slot would get a key, not the B slot"}},
      {2,
       true,
       {a, {2, 0, 'B', 3, "2b2b2b2b"}},
       {"CRITICAL: the B slot would get method 1 and key 2b2b2b2b, but record 2 of the key file holds method 3 and "
        "key 2b2b2b2b"}},
      {2,
       true,
       {{1, 0, 'A', 1, "3c3c3c3c"}, b},
       {"CRITICAL: the A slot would get method 1 and key 1a1a1a1a, but record 1 of the key file holds method 1 and "
        "key 3c3c3c3c"}},
      // The later record naming a slot is the one it loads.
      {1,
       true,
       {{1, 0, 'A', 5, "3c3c3c3c"}, {2, 0, 'A', 1, "1a1a1a1a"}},
       {"WARNING: only the A slot would get a key, not the B slot",
        "WARNING: both records name the A slot: the second replaces the first"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.loaded << " slots, " << c.records.size() << " records");
    Call call;
    call.loaded = c.loaded;
    call.decoding = c.decoding;
    call.records = c.records;
    EXPECT_EQ(Judged(call), c.problems);
  }
}

TEST(Verdict, JudgeCallPassesOnTheLibrarysWarnings) {
  const std::string warnings = Logged(LOG_WARNING, "[a.cpp:1] [f] w1") + Logged(LOG_WARNING, "[a.cpp:2] [f] w2");
  const std::string malformed = "config.ini: log_level=\"1x\" is malformed";
  const struct {
    int hostLogMask;
    std::string hostLogLevelWarning;
    std::vector<std::string> problems;
  } cases[] = {
      {15, "", {"WARNING: the library warned: w1", "WARNING: the library warned: w2"}},
      // The mask's own warning first: it is written before the mask applies.
      {1,
       malformed,
       {"WARNING: the library warned: " + malformed,
        "WARNING: the library warned: w1 (the host's log_level 1 would not show it)",
        "WARNING: the library warned: w2 (the host's log_level 1 would not show it)"}},
      {0,
       "",
       {"WARNING: the library warned: w1 (the host's log_level 0 would not show it)",
        "WARNING: the library warned: w2 (the host's log_level 0 would not show it)"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hostLogMask);
    Call call;
    call.lines = warnings + Logged(LOG_INFO, "[a.cpp:3] [f] info");
    call.hostLogMask = c.hostLogMask;
    call.hostLogLevelWarning = c.hostLogLevelWarning;
    EXPECT_EQ(Judged(call), c.problems);
  }
}

TEST(Verdict, JudgeCallWarnsOfAnAddressWrittenAsZero) {
  const struct {
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // register, value
    std::vector<std::string> problems;
  } cases[] = {
      {{{L2_NET_DST_MAC_LOW, 0}, {L2_NET_DST_MAC_HIGH, 0}},
       {"WARNING: the level-2 destination MAC (DSTMAC) would be 0"}},
      {{{L2_NET_DST_MAC_LOW, 0}, {L2_NET_DST_MAC_HIGH, 0x08080000}}, {}},  // a MAC is 0 only when both words are
      {{{L2_NET_SRC_IP_LOW, 0}}, {"WARNING: the level-2 source IPv4 address (SRCIP) would be 0"}},
      {{{LEVEL2_MULTI_IP_B, 0}, {LEVEL2_MULTI_IP_A, 0xEF080808}},
       {"WARNING: the multicast group address of source B (multi_ipport_B) would be 0"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.writes.front().first);
    Call call;
    call.writes = c.writes;
    EXPECT_EQ(Judged(call), c.problems);
  }
}
