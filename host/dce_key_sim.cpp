// dce-key-sim: loads libdce_key as a production host does, gives it a
// simulated card, calls dce_key_init once and reports what the card got;
// with --check, the operator's pre-session verdict for a monitoring system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "card_sim/sim_card.h"
#include "host/call_run.h"
#include "host/demo.h"
#include "host/report.h"
#include "host/tool_options.h"
#include "host/tool_paths.h"
#include "public/log/log_file.h"
#include "src/key_file.h"
#include "src/register_map.h"

namespace {

using host::Options;

// fwrite may only fill the buffer; the flush brings out errors such as a full disk while they can
// still be reported.
bool WriteWhole(FILE *out, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

// An empty path means standard output, which is flushed but stays open.
bool WriteReport(const std::string &text, const std::string &path) {
  if (path.empty()) return WriteWhole(stdout, text);
  FILE *out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  bool ok = WriteWhole(out, text);
  // fclose stands first so that the file is closed even after a failed write, and its own failure
  // counts too.
  return std::fclose(out) == 0 && ok;
}

// Writes `text` to `path` through a temporary file in the same directory,
// so that a reader (node_exporter) sees the old file or the new, never half.
bool WriteAtomically(const std::string &path, const std::string &text) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp replaces the X's in the string itself, so `temporary` then holds the real name for the
  // rename or unlink.
  int fd = mkstemp(&temporary[0]);
  if (fd < 0) return false;
  // mkstemp creates the file for its owner only, so the mode is widened for other readers. The
  // fsync puts the data on disk before the rename makes it visible.
  bool ok = Quor_R12::WriteAll(fd, text.data(), text.size()) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // Closes first, so that an earlier failure does not leak the descriptor.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  // Removes the temporary file after any failure, leaving the old file at `path` as it was.
  unlink(temporary.c_str());
  return false;
}

// The key file of the demo: the sample, described as the loader reads it.
host::KeyFileSummary DemoKeyFile(const std::string &path, const std::string &bytes, std::time_t now) {
  host::KeyFileSummary summary = host::SummariseKeyBytes(bytes);
  summary.path = path;
  summary.type = "regular file";
  summary.owner = geteuid();
  summary.ownerName = host::UserName(summary.owner);
  // The same mode with which RunCall's child writes the demo's key file. That file exists only in
  // the child's private /tmp, so the summary is made from the bytes instead.
  summary.mode = 0600;
  summary.size = static_cast<off_t>(bytes.size());
  summary.modified = now;
  return summary;
}

// One run of the tool. Run fills m_report as it learns things, Judge adds what the call and the
// card show, and Finish writes it all out. Unknown ends a run that cannot reach a verdict.
class Tool {
 public:
  explicit Tool(const Options &options) : m_options(options) {}

  int Run();

 private:
  int Unknown(const std::string &why);
  int Version(host::InitFunction init);
  void Judge(exanic_t *card, const host::CallOutcome &call);
  int Finish(const host::CallOutcome &call);

  Options m_options;
  host::Report m_report;
};

// A failure before a verdict: UNKNOWN for a monitoring system, 2 otherwise.
int Tool::Unknown(const std::string &why) {
  std::fprintf(stderr, "dce-key-sim: %s\n", why.c_str());
  if (!m_options.check) return 2;
  m_report.status = host::Status::kUnknown;
  // Replaces the list of problems, so the status line and the metrics carry this one reason.
  m_report.problems = {{host::Status::kUnknown, why}};
  std::fputs(host::StatusLine(m_report).c_str(), stdout);
  // The metrics are written here too, so that a monitoring system does not go on reading the
  // verdict of an earlier run.
  if (!m_options.prometheus.empty()) WriteAtomically(m_options.prometheus, host::FormatPrometheus(m_report));
  return static_cast<int>(host::Status::kUnknown);
}

// Learns the version by making a call and searching the lines it prints. Returns 0 even when no
// version is found, and prints the reason instead.
int Tool::Version(host::InitFunction init) {
  std::printf("dce-key-sim %s\nlibrary: %s\n", host::kToolVersion, m_report.library.c_str());
  exanic_t *card = sim_card::Open();
  host::CallSetup setup;
  // hostDir stays empty, so RunCall takes its demo branch: the call gets files without content in
  // the private /tmp, not the machine's config or key.
  setup.keyPath = CurrentKeyFilePath();
  host::CallOutcome call = card != nullptr ? host::RunCall(init, card, setup) : host::CallOutcome();
  sim_card::Close(card);
  // Group 1 is the whole version and group 2 the part before the V number. From "exanic dce
  // version is X V1.2." they are "X V1.2" and "X"; the last dot ends the sentence and is left out.
  static const std::regex version("exanic dce version is ((.*) (V[0-9.]+))\\.");
  std::smatch m;
  for (const host::LibraryLine &line : host::ParseLibraryLines(call.lines)) {
    if (std::regex_search(line.message, m, version)) {
      std::printf("library version: %s\nlibrary build date: %s\n", m[1].str().c_str(), m[2].str().c_str());
      return 0;
    }
  }
  std::printf("library version: unknown (%s)\n", call.whyNot.empty() ? "no version line" : call.whyNot.c_str());
  return 0;
}

// Needs the card still open, since it reads the registers. The slots come before the problems and
// the problems before the status, because each is worked out from the one before.
void Tool::Judge(exanic_t *card, const host::CallOutcome &call) {
  m_report.ran = true;
  m_report.result = call.result;
  m_report.rows = host::DescribeCard(card);
  m_report.slots = host::DescribeSlots(card, m_report.keyFile);
  // Both tests are needed: a switch that the call never wrote does not count as on, whatever it
  // reads.
  m_report.decoding = sim_card::Written(card, DCE_KEY_DECODE_SWITCH) && sim_card::Read(card, DCE_KEY_DECODE_SWITCH) == 1;
  m_report.problems = host::JudgeCall(call, card, m_report.slots, m_report.keyFile);
  m_report.status = host::Overall(m_report.problems);
  m_report.logLines = call.logFile.empty()
                          ? "none written to a file (the library's log mask)"
                          : call.logFile + ", inside the check's private /tmp, gone when the check ended";
}

int Tool::Finish(const host::CallOutcome &call) {
  // The library's own lines, byte for byte, where they do not mix with the report.
  if (!m_options.check && !m_options.quiet) {
    // With the report going to standard output, these lines go to standard error; with the report
    // in a file, standard output is free for them.
    WriteWhole(m_options.output.empty() ? stderr : stdout, call.lines);
  }
  bool ok = true;
  if (m_options.check) {
    // In a check without a report file, standard output carries the status line alone; the single
    // problems go to standard error.
    ok = WriteWhole(stdout, host::StatusLine(m_report));
    for (const host::Problem &problem : m_report.problems) {
      std::fprintf(stderr, "%s: %s\n", host::StatusName(problem.severity), problem.text.c_str());
    }
  }
  if (!m_options.check || !m_options.output.empty()) {
    std::string text = m_options.json ? host::FormatJson(m_report) : host::FormatTable(m_report);
    // WriteReport stands first so that the report is still attempted after the status line failed.
    ok = WriteReport(text, m_options.output) && ok;
  }
  if (!m_options.prometheus.empty() && !WriteAtomically(m_options.prometheus, host::FormatPrometheus(m_report))) {
    std::fprintf(stderr, "dce-key-sim: cannot write the metrics to %s: %s\n", m_options.prometheus.c_str(),
                 std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "dce-key-sim: cannot write the report to %s\n",
                 m_options.output.empty() ? "standard output" : m_options.output.c_str());
  }
  // For a check the exit code is the verdict itself.
  if (m_options.check) return static_cast<int>(m_report.status);
  if (!ok) return 2;
  // 0 means that the call returned 0, and 1 that it returned something else; 2 is kept for
  // failures of the tool.
  return m_report.result == 0 ? 0 : 1;
}

int Tool::Run() {
  // --check wins over --demo when both are given.
  m_report.mode = m_options.check ? "check" : m_options.demo ? "demo" : "report";
  m_report.ranAt = std::time(nullptr);
  m_report.at = m_report.ranAt;
  if (!m_options.at.empty()) {
    if (!host::ParseLocalTime(m_options.at, &m_report.at)) {
      return Unknown("--at takes a local time that exists, 'YYYY-MM-DD HH:MM[:SS]', not '" + m_options.at + "'");
    }
    m_report.atGiven = true;
  }
  host::ToolPaths paths = host::FindToolPaths();
  // Names given on the command line mean what they meant where the tool started.
  m_report.library = Quor_R12::AbsolutePath(m_options.library.empty() ? paths.library : m_options.library);
  for (std::string *path : {&m_options.output, &m_options.prometheus}) {
    // An empty path stays empty, because Finish takes it as standard output or as no metrics
    // wanted.
    if (!path->empty()) *path = Quor_R12::AbsolutePath(*path);
  }
  if (!m_options.demo) {
    m_report.hostDir = Quor_R12::AbsolutePath(m_options.dir.empty() ? "." : m_options.dir);
    struct stat st;
    if (stat(m_report.hostDir.c_str(), &st) != 0) {
      return Unknown("cannot use " + m_report.hostDir + " as the host's directory: " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return Unknown("cannot use " + m_report.hostDir + " as the host's directory: not a directory");
  }

  // RTLD_NOW makes an unresolved function fail here, with a message, and not in the middle of the
  // call. The library is loaded before the fork, so the child has it at the same address, even if
  // its file lies below the /tmp that the child hides.
  void *library = dlopen(m_report.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Unknown("cannot load " + m_report.library + ": " + dlerror());
  auto init = reinterpret_cast<host::InitFunction>(dlsym(library, "dce_key_init"));
  if (init == nullptr) return Unknown(m_report.library + " has no dce_key_init");
  if (m_options.version) return Version(init);

  // The half day's file by the library's own rule; the call, whose clock
  // stands at the same time, names it by that rule itself.
  std::tm local = {};
  localtime_r(&m_report.at, &local);
  host::CallSetup setup;
  setup.keyPath = KeyFilePath(local);
  // Without --at the call sees the running clock.
  setup.freeze = m_report.atGiven;
  setup.at = m_report.at;
  if (m_options.demo) {
    if (!host::ReadWholeFile(paths.sampleConfig, &setup.demoConfig)) {
      return Unknown("cannot read the sample config " + paths.sampleConfig);
    }
    setup.demoKeyFile = host::SampleKeyFile();
    m_report.keyFile = DemoKeyFile(setup.keyPath, setup.demoKeyFile, m_report.ranAt);
  } else {
    setup.hostDir = m_report.hostDir;
    if (!m_options.user.empty()) {
      if (!host::FindUser(m_options.user, &setup.uid, &setup.gid)) return Unknown("--user: no user " + m_options.user);
      // Without root, --user can name only the user that already runs the tool.
      if (geteuid() != 0 && setup.uid != geteuid()) return Unknown("--user needs root");
      // Naming the current user asks for no change of ids, so RunCall's child skips that step.
      setup.asUser = setup.uid != geteuid();
    }
    // Judged as the host's user would be: the loader's rule depends on it.
    if (setup.asUser && seteuid(setup.uid) != 0) return Unknown("cannot act as uid " + std::to_string(setup.uid));
    m_report.keyFile = host::InspectKeyFile(setup.keyPath);
    // seteuid changed the effective id alone, so root can be taken back. RunCall needs it again
    // for the child's mounts and its final change of user.
    if (setup.asUser && seteuid(0) != 0) return Unknown("cannot return to root");
  }

  // The card lives in shared memory, so what the child writes to its registers can be read here
  // after the child has ended.
  exanic_t *card = sim_card::Open();
  if (card == nullptr) return Unknown("cannot create the simulated card");
  host::CallOutcome call = host::RunCall(init, card, setup);
  // Without a completed call the registers prove nothing, so the run ends as UNKNOWN and the card
  // is not judged.
  if (!call.ran) {
    sim_card::Close(card);
    return Unknown("the check cannot be made: " + call.whyNot + ". Nothing was touched.");
  }
  Judge(card, call);
  // Finish works from m_report and the call's outcome, so the card can go now.
  sim_card::Close(card);
  return Finish(call);
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  std::string wrong = host::Parse(argc, argv, &options);
  if (!wrong.empty()) {
    // A monitoring system learns of bad options as UNKNOWN.
    bool check = false;
    // Parse failed, so the raw arguments are searched for --check and `options` is not consulted.
    for (int i = 1; i < argc; ++i) check |= std::strcmp(argv[i], "--check") == 0;
    std::fprintf(stderr, "dce-key-sim: %s\n(see dce-key-sim --help)\n", wrong.c_str());
    if (!check) return 2;
    std::printf("DCE_KEY UNKNOWN - bad options: %s\n", wrong.c_str());
    // 3 is the exit code for UNKNOWN among monitoring plugins.
    return 3;
  }
  if (options.help) {
    std::fputs(host::kHelp, stdout);
    return 0;
  }
  return Tool(options).Run();
}
