// The check's reports for a monitoring system: the plugin's status line
// with its perfdata, and the node_exporter metrics, from a report made by
// hand.
#include "tools/dce-key-sim/report.h"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using dce_key_sim::KeyFileType;
using dce_key_sim::Problem;
using dce_key_sim::Report;
using dce_key_sim::RunMode;
using dce_key_sim::Severity;

constexpr std::time_t kAt = 1894782600;  // 2030-01-16 08:30:00 UTC
constexpr char kNothingSeen[] = "slots_loaded=U;;1:;0;2 key_file_age=U;;;0 decoding=U;;1:;0;1";

// Local time is UTC while a test runs.
class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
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
    slots[i].enabled = slots[i].keyWritten = i < loaded;
  }
  return slots;
}

// The perfdata of a status line: after its first '|', to the end of the line.
std::string PerfData(const std::string &line) {
  std::size_t bar = line.find(" | ");
  return bar == std::string::npos ? "" : line.substr(bar + 3, line.find('\n') - bar - 3);
}

}  // namespace

TEST_F(ReportTest, StatusLineShowsTheGravestProblemShortenedAndEachInFull) {
  const std::string x80(80, 'x'), x81(81, 'x');
  std::string accents;  // 100 bytes, each character two
  for (int i = 0; i < 50; ++i) accents += "\u00e9";
  const std::string end = std::string(" | ") + kNothingSeen + "\n";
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
    report.status = c.status;
    report.problems = c.problems;
    report.keyFile.path = c.keyPath;
    EXPECT_EQ(dce_key_sim::StatusLine(report), c.expected);
  }
}

TEST_F(ReportTest, PerfDataIsUnknownForWhatTheCheckDidNotSee) {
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
    report.keyFile.modified = kAt - c.age;
    EXPECT_EQ(PerfData(dce_key_sim::StatusLine(report)), c.expected);
  }
}

TEST_F(ReportTest, PrometheusLabelsAreEscapedAndValidUtf8) {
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
