// dce-key-sim: loads libdce_key as a production host does, gives it a
// simulated card, calls dce_key_init once and reports what the card got;
// with --check, the operator's pre-session verdict for a monitoring system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>

#include "card_sim/sim_card.h"
#include "public/file/file.h"
#include "sandbox/demo.h"
#include "src/contract/key_file.h"
#include "src/contract/register_map.h"
#include "src/readers/version_message.h"
#include "tools/dce-key-sim/call_run.h"
#include "tools/dce-key-sim/cleanup.h"
#include "tools/dce-key-sim/no_core.h"
#include "tools/dce-key-sim/report.h"
#include "tools/dce-key-sim/report_file.h"
#include "tools/dce-key-sim/schedule.h"
#include "tools/dce-key-sim/tool_options.h"
#include "tools/dce-key-sim/tool_paths.h"

using dce_key::contract::KeyFilePath;
using dce_key::readers::ParseVersionText;

namespace {

using dce_key_sim::Options;
using dce_key_sim::Severity;

bool WriteWhole(FILE *out, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

// The key file of the demo: the sample, described as the loader reads it.
dce_key_sim::KeyFileSummary DemoKeyFile(const std::string &path, const std::string &bytes, std::time_t now) {
  dce_key_sim::KeyFileSummary summary = dce_key_sim::SummariseKeyBytes(bytes);
  summary.path = path;
  summary.type = dce_key_sim::KeyFileType::kRegularFile;
  summary.owner = geteuid();
  summary.ownerName = dce_key_sim::UserName(summary.owner);
  summary.mode = 0600;
  summary.size = static_cast<off_t>(bytes.size());
  summary.modified = now;
  return summary;
}

// `text` with every occurrence of `from` replaced by `to`.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = from.empty() ? std::string::npos : text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The file the dynamic loader took for `library`.
std::string LoadedPath(void *library, const std::string &asked) {
  link_map *map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && *map->l_name) {
    return map->l_name;
  }
  return asked;
}

class Tool {
 public:
  explicit Tool(const Options &options) : m_options(options) {}

  int Run();

 private:
  int RunGuarded();
  int Call(dce_key_sim::InitFunction init, const dce_key_sim::ToolPaths &paths);
  void PrepareEndReports();
  void ForgetEndReports();
  int Fail(Severity status, const std::string &why);
  int NoCheckDue(const std::string &why);
  bool StatusLineWritten();
  int Version(void *library, const std::string &whyNot);
  void Judge(exanic_t *card, const dce_key_sim::CallOutcome &call);
  bool WriteFiles();
  int Finish(const dce_key_sim::CallOutcome &call);

  Options m_options;
  dce_key_sim::Report m_report;
  bool m_libraryNamed = false;  // --library, not the one production loads
  // What the report files say when a signal or the time limit ends the run.
  std::string m_onSignal[2], m_onTimeout[2], m_timeoutLine;
  dce_key_sim::Replacement m_replacements[2];
  dce_key_sim::EndReport m_endReports[2];
};

// An UNKNOWN report for each report file, and the status line of the time
// limit, ready before anything can hang: a signal handler cannot format.
void Tool::PrepareEndReports() {
  dce_key_sim::Report ended = m_report;
  ended.status = Severity::kUnknown;
  dce_key_sim::Report timedOut = ended;
  ended.problems = {{Severity::kUnknown, "the check was ended by a signal before its verdict"}};
  timedOut.problems = {{Severity::kUnknown, "the check did not end within its time limit of " +
                                                std::to_string(m_options.timeout) + " s (--timeout)"}};
  const std::string *paths[] = {&m_options.output, &m_options.prometheus};
  int count = 0;
  for (int i = 0; i < 2; ++i) {
    // A stream (standard output, a pipe, a device) gets no file in its
    // place; a file that cannot be prepared gets none either, and its own
    // write says why.
    dce_key_sim::Replacement &replacement = m_replacements[count];
    if (paths[i]->empty() || !dce_key_sim::PrepareReplacement(*paths[i], &replacement).ok() || replacement.dir < 0) {
      continue;
    }
    auto format = [&](const dce_key_sim::Report &report) {
      return i == 1           ? dce_key_sim::FormatPrometheus(report)
             : m_options.json ? dce_key_sim::FormatJson(report)
                              : dce_key_sim::FormatTable(report);
    };
    m_onSignal[count] = format(ended);
    m_onTimeout[count] = format(timedOut);
    dce_key_sim::EndReport &end = m_endReports[count];
    end.dir = replacement.dir;
    end.name = replacement.name.c_str();
    end.temporary = replacement.temporary;
    end.temporaryName = replacement.temporaryName.c_str();
    end.link = replacement.link.empty() ? nullptr : replacement.link.c_str();
    end.onSignal = m_onSignal[count].data();
    end.onSignalSize = m_onSignal[count].size();
    end.onTimeout = m_onTimeout[count].data();
    end.onTimeoutSize = m_onTimeout[count].size();
    ++count;
  }
  dce_key_sim::RegisterEndReports(m_endReports, count);
  m_timeoutLine =
      m_options.check ? dce_key_sim::StatusLine(timedOut) : "dce-key-sim: " + timedOut.problems.front().text + "\n";
  dce_key_sim::RegisterTimeoutEnd(m_timeoutLine.data(), m_timeoutLine.size(), m_options.check ? 3 : 2);
}

// The run's own reports are written: a signal from now on leaves them,
// and the end reports' temporary files go.
void Tool::ForgetEndReports() {
  sigset_t previous;
  dce_key_sim::BlockHandledSignals(&previous);
  dce_key_sim::RegisterEndReports(nullptr, 0);
  for (dce_key_sim::Replacement &replacement : m_replacements) dce_key_sim::DiscardReplacement(&replacement);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// A failure before a verdict: UNKNOWN (or CRITICAL, when production's own
// load would fail the same way) for a monitoring system, 2 otherwise. The
// report files say so too.
int Tool::Fail(Severity status, const std::string &why) {
  std::fprintf(stderr, "dce-key-sim: %s\n", why.c_str());
  m_report.status = status;
  m_report.problems = {{status, why}};
  WriteFiles();
  ForgetEndReports();
  if (!m_options.check) return 2;
  return StatusLineWritten() ? static_cast<int>(m_report.status) : 3;
}

// No check was due by --schedule: no verdict, and the metrics say when the
// next one is due, so that the stale alert waits for it.
int Tool::NoCheckDue(const std::string &why) {
  m_report.notDue = why;
  m_report.status = Severity::kOk;
  WriteFiles();
  ForgetEndReports();
  return StatusLineWritten() ? static_cast<int>(m_report.status) : 3;
}

// A monitoring system that gets no status line must not take the exit
// status for a verdict: UNKNOWN.
bool Tool::StatusLineWritten() {
  if (WriteWhole(stdout, dce_key_sim::StatusLine(m_report))) return true;
  std::fprintf(stderr, "%s\n", Quor_R12::ErrnoText("dce-key-sim: cannot write the status line", errno).c_str());
  return false;
}

// The version text that the library's version line carries, read from the
// library's file: a call would read the half day's key file.
int Tool::Version(void *library, const std::string &whyNot) {
  std::printf("dce-key-sim %s\nlibrary: %s\n", dce_key_sim::kToolVersion, m_report.library.c_str());
  std::string bytes;
  Quor_R12::Status read =
      library == nullptr ? Quor_R12::Status::Error(whyNot) : Quor_R12::ReadWholeFile(m_report.library, &bytes);
  if (!read.ok()) {
    std::printf("library version: unknown (%s%s)\n", library == nullptr ? "" : (m_report.library + ": ").c_str(),
                read.why.c_str());
    return 0;
  }
  // Each NUL-ended string of the file in turn, of a version text's length.
  for (std::size_t at = 0, end; at < bytes.size(); at = end + 1) {
    end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    if (end - at < 22 || end - at > 64) continue;
    std::string text = bytes.substr(at, end - at), built;
    if (ParseVersionText(text, &built)) {
      std::printf("library version: %s\nlibrary build date: %s\n", text.c_str(), built.c_str());
      return 0;
    }
  }
  std::printf("library version: unknown (%s holds no version text)\n", m_report.library.c_str());
  return 0;
}

void Tool::Judge(exanic_t *card, const dce_key_sim::CallOutcome &call) {
  m_report.ran = true;
  m_report.result = call.result;
  m_report.rows = dce_key_sim::DescribeCard(card);
  m_report.slots = dce_key_sim::DescribeSlots(card);
  m_report.decoding =
      sim_card::Written(card, DCE_KEY_DECODE_SWITCH) && sim_card::Read(card, DCE_KEY_DECODE_SWITCH) == 1;
  std::vector<dce_key_sim::Problem> problems;
  if (!call.configRefused.empty()) {
    problems.push_back(
        {Severity::kCritical, "the library would refuse " + m_report.hostDir + "/config.ini: " + call.configRefused});
  }
  for (dce_key_sim::Problem &problem : dce_key_sim::JudgeCall(call, card, m_report.slots, m_report.keyFile)) {
    // The scratch directory's name changes with every run; the text must not.
    problem.text = Replaced(problem.text, call.scratch, "(the check's scratch directory)");
    problems.push_back(problem);
  }
  dce_key_sim::LogDirectory dir = call.logDirectory;
  dir.path = dce_key_sim::NormalPath(dir.path);  // log_path=./logs is <dir>/logs
  if (!m_options.demo && dir.configured && !(dir.exists && dir.writable)) {
    // The library then warns that its log file stays where it is.
    problems.push_back(
        {Severity::kWarning,
         "log_path " + dir.path +
             (dir.exists ? " cannot take a new file of the host's user (" + dir.why + ")" : " does not exist") +
             ": the host's log file would stay in its working directory"});
  }
  if (!m_options.demo && !dir.workingDirWritable) {
    // The library opens its log file there before it reads log_path.
    problems.push_back(
        {Severity::kWarning,
         "the host's user cannot create a file in its working directory " + m_report.hostDir + " (" +
             dir.workingDirWhy + "): the library would print \"fopen: … failed\" and lose its version line, " +
             (dir.configured && dir.exists && dir.writable ? "its log file starting in log_path with the next line"
                                                           : "with no log file and no log line at all")});
  }
  if (!m_options.demo && !dir.plantedLog.empty()) {
    problems.push_back({Severity::kWarning, "the library would refuse " + dir.plantedLog +
                                                ": a host loading in that second would lose its log file, or keep "
                                                "it in its working directory"});
  }
  Quor_R12::Status zone = dce_key_sim::TimeZoneFault();
  if (!zone.ok()) problems.push_back({Severity::kWarning, zone.why});
  m_report.problems = problems;
  m_report.status = dce_key_sim::Overall(m_report.problems);
  m_report.logLines = call.logFile.empty()
                          ? "none written to a file (the library's log mask)"
                          : call.logFile + ", in the check's scratch directory, removed when the check ended";
  m_report.logDirectoryKnown = !m_options.demo;
  m_report.logDirectory = dir;
}

// The report and metrics files, each replaced whole. A file that cannot
// be written makes the run UNKNOWN, and the others say so too.
// Every file is tried; the first failure is the one returned.
Quor_R12::Status WriteFilesOnce(const dce_key_sim::Report &report, const Options &options) {
  std::string text = options.json ? dce_key_sim::FormatJson(report) : dce_key_sim::FormatTable(report);
  Quor_R12::Status first;
  for (const auto &[path, content] : {std::make_pair(options.output, text),
                                      std::make_pair(options.prometheus, dce_key_sim::FormatPrometheus(report))}) {
    if (path.empty()) continue;
    Quor_R12::Status written = dce_key_sim::WriteReportFile(path, content);
    if (!written.ok() && first.ok()) first = Quor_R12::Status::Error("cannot write " + path + ": " + written.why);
  }
  return first;
}

bool Tool::WriteFiles() {
  Quor_R12::Status written = WriteFilesOnce(m_report, m_options);
  if (written.ok()) return true;
  std::fprintf(stderr, "dce-key-sim: %s\n", written.why.c_str());
  m_report.notDue.clear();
  m_report.status = Severity::kUnknown;
  m_report.problems.insert(m_report.problems.begin(), {Severity::kUnknown, written.why});
  // The files that can be written now say UNKNOWN; the failure is told.
  static_cast<void>(WriteFilesOnce(m_report, m_options));
  return false;
}

int Tool::Finish(const dce_key_sim::CallOutcome &call) {
  // The library's own lines, byte for byte, where they do not mix with the report.
  if (!m_options.check && !m_options.quiet) {
    bool reportOnStdout = m_options.output.empty() || dce_key_sim::IsStandardOutput(m_options.output);
    WriteWhole(reportOnStdout ? stderr : stdout, call.lines);
  }
  bool ok = WriteFiles();
  ForgetEndReports();
  if (m_options.check) return StatusLineWritten() ? static_cast<int>(m_report.status) : 3;
  if (m_options.output.empty()) {
    std::string text = m_options.json ? dce_key_sim::FormatJson(m_report) : dce_key_sim::FormatTable(m_report);
    if (!WriteWhole(stdout, text)) {
      std::fprintf(stderr, "dce-key-sim: cannot write the report to standard output\n");
      ok = false;
    }
  }
  if (!ok) return 2;
  return m_report.result == 0 ? 0 : 1;
}

// Any failure inside the tool is UNKNOWN, and the reports say so.
int Tool::Run() {
  try {
    return RunGuarded();
  } catch (const std::exception &e) {
    std::string why = std::string("the check failed inside the tool: ") + e.what();
    try {
      dce_key_sim::Report fresh;
      fresh.mode = m_report.mode;
      fresh.ranAt = m_report.ranAt;
      fresh.at = m_report.at;
      m_report = fresh;
      return Fail(Severity::kUnknown, why);
    } catch (const std::exception &) {
      dce_key_sim::WriteEndReports();
      if (m_options.check) std::printf("DCE_KEY UNKNOWN - %s\n", why.c_str());
      return m_options.check ? 3 : 2;
    }
  }
}

int Tool::RunGuarded() {
  dce_key_sim::Schedule schedule;
  Quor_R12::Status settled = dce_key_sim::SettleOptions(std::time(nullptr), &m_options, &m_report, &schedule);
  if (!settled.ok()) return Fail(Severity::kUnknown, settled.why);
  PrepareEndReports();
  alarm(m_options.timeout);
  if (!m_options.schedule.empty()) {
    m_report.scheduled = true;
    m_report.holiday = dce_key_sim::IsHoliday(schedule, m_report.at);
    // A check started late or early, or on a day without a session, judges nothing.
    std::string notDue = m_options.check ? dce_key_sim::NotDue(schedule, m_report.at, m_report.ranAt) : "";
    if (!notDue.empty()) return NoCheckDue(notDue);
  }
  dce_key_sim::ToolPaths paths = dce_key_sim::FindToolPaths();
  m_libraryNamed = !m_options.library.empty();
  m_report.library = m_libraryNamed ? dce_key_sim::NormalAbsolutePath(m_options.library) : paths.library;
  if (!m_options.demo) {
    Quor_R12::Status usable = dce_key_sim::CheckHostDirectory(m_report.hostDir);
    if (!usable.ok()) return Fail(Severity::kUnknown, usable.why);
  }

  void *library = dlopen(m_report.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string whyNot = library == nullptr ? "cannot load " + m_report.library + ": " + dlerror() : "";
  if (library != nullptr) m_report.library = LoadedPath(library, m_report.library);
  if (m_options.version) {
    ForgetEndReports();
    return Version(library, whyNot);
  }
  // The library production loads cannot be loaded: the host's load would
  // fail as well.
  if (library == nullptr) return Fail(m_libraryNamed ? Severity::kUnknown : Severity::kCritical, whyNot);
  auto init = reinterpret_cast<dce_key_sim::InitFunction>(dlsym(library, "dce_key_init"));
  if (init == nullptr)
    return Fail(m_libraryNamed ? Severity::kUnknown : Severity::kCritical, m_report.library + " has no dce_key_init");
  return Call(init, paths);
}

// The call on a simulated card, judged.
int Tool::Call(dce_key_sim::InitFunction init, const dce_key_sim::ToolPaths &paths) {
  // The half day's file by the library's own rule; the call, whose clock
  // stands at the same second, names it by that rule itself.
  std::tm local = {};
  localtime_r(&m_report.at, &local);
  dce_key_sim::CallSetup setup;
  setup.keyPath = KeyFilePath(local);
  setup.at = m_report.at;
  if (m_options.demo) {
    setup.sampleConfig = paths.sampleConfig;
    m_report.keyFile = DemoKeyFile(setup.keyPath, sandbox::SampleKeyFile(), m_report.ranAt);
  } else {
    setup.hostDir = m_report.hostDir;
    Quor_R12::Status user = dce_key_sim::SettleUser(m_options.user, geteuid(), &setup);
    if (!user.ok()) return Fail(Severity::kUnknown, user.why);
  }

  if (!m_options.demo) dce_key_sim::SweepStaleScratch();  // of checks killed before they could
  exanic_t *card = sim_card::Open();
  if (card == nullptr) return Fail(Severity::kUnknown, "cannot create the simulated card");
  dce_key_sim::CallOutcome call = dce_key_sim::RunCall(init, card, setup);
  if (!m_options.demo) m_report.keyFile = call.keyFile;
  if (!call.ran) {
    sim_card::Close(card);
    return Fail(Severity::kUnknown,
                std::string(m_options.demo ? "the demo cannot run: " : "the check cannot be made: ") + call.whyNot +
                    ". Nothing was touched.");
  }
  Judge(card, call);
  sim_card::Close(card);
  return Finish(call);
}

}  // namespace

int main(int argc, char **argv) {
  dce_key_sim::ForbidCoreDumps();
  dce_key_sim::CleanUpOnSignals();
  Options options;
  Quor_R12::Status parsed = dce_key_sim::Parse(argc, argv, &options);
  if (!parsed.ok()) {
    const std::string &wrong = parsed.why;
    // A monitoring system learns of bad options as UNKNOWN.
    bool check = false;
    for (int i = 1; i < argc; ++i) check |= std::strcmp(argv[i], "--check") == 0;
    std::fprintf(stderr, "dce-key-sim: %s\n(see dce-key-sim --help)\n", wrong.c_str());
    if (!check) return 2;
    std::printf("DCE_KEY UNKNOWN - bad options: %s\n", dce_key_sim::PluginText(wrong).c_str());
    return 3;
  }
  if (options.help) {
    std::fputs(dce_key_sim::kHelp, stdout);
    return 0;
  }
  return Tool(options).Run();
}
