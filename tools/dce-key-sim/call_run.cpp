#include "tools/dce-key-sim/call_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "public/config/IniReader.h"
#include "public/file/file.h"
#include "public/file/trusted_file.h"
#include "public/log/line/log_line.h"
#include "sandbox/demo.h"
#include "src/contract/config_file.h"
#include "src/contract/config_settings.h"
#include "src/readers/log_line_parse.h"
#include "src/readers/text_format.h"
#include "tools/dce-key-sim/cleanup.h"
#include "tools/dce-key-sim/config_copy.h"
#include "tools/dce-key-sim/frozen_clock.h"
#include "tools/dce-key-sim/no_core.h"

using dce_key::contract::ConfigFile;
using dce_key::contract::kConfigFileName;
using dce_key::contract::kConfigSection;
using dce_key::contract::kLogPathKey;
using dce_key::contract::ReadConfigFile;
using dce_key::readers::Shortened;

namespace dce_key_sim {

namespace {

using Quor_R12::ErrnoText;
using Quor_R12::Status;
using Quor_R12::TrustedPath;
using Quor_R12::Writers;

// What the child hands back, in memory shared with the parent: fixed
// fields only, since the child may end at any point.
struct SharedRecord {
  int number;
  unsigned keyMode;
  char slot;
  unsigned method;
  char fingerprint[16];
};

struct Shared {
  int ran;
  int result;
  char whyNot[512];
  char scratch[256];
  char logFile[256];
  // The key file as the host's user sees it.
  KeyFileType type;
  uid_t owner;
  mode_t mode;
  off_t size;
  std::time_t modified;
  int trusted;
  char verdict[512];
  int records;
  SharedRecord record[2];
  // The log directory and config.ini.
  int logConfigured, logExists, logWritable;
  char logPath[4096];
  char logWhy[1024];
  char plantedLog[1024];
  int workingDirWritable;
  char workingDirWhy[256];
  int hostLogMask;
  char hostLogLevelWarning[2048];
  char configRefused[512];
};

// A text too long for its field is shortened, as such: never cut unseen.
void Put(char *field, std::size_t size, const std::string &text) {
  std::snprintf(field, size, "%s", Shortened(text, size - 1).c_str());
}
template <std::size_t N>
void Put(char (&field)[N], const std::string &text) {
  Put(field, N, text);
}

// Takes the host user's whole identity, as a service manager does for it:
// the supplementary groups, the group, then the user.
Status BecomeUser(const CallSetup &setup) {
  bool groups =
      setup.userName.empty() ? setgroups(0, nullptr) == 0 : initgroups(setup.userName.c_str(), setup.gid) == 0;
  if (groups && setgid(setup.gid) == 0 && setuid(setup.uid) == 0) return Status::Ok();
  return Status::Error(ErrnoText("cannot become uid " + std::to_string(setup.uid), errno));
}

void StoreKeyFile(const KeyFileSummary &key, Shared *shared) {
  shared->type = key.type;
  shared->owner = key.owner;
  shared->mode = key.mode;
  shared->size = key.size;
  shared->modified = key.modified;
  shared->trusted = key.trusted ? 1 : 0;
  Put(shared->verdict, key.verdict);
  shared->records = 0;
  for (const KeyRecordSummary &r : key.records) {
    if (shared->records == 2) break;
    SharedRecord &out = shared->record[shared->records++];
    out = {r.number, r.keyMode, r.slot, r.method, {}};
    Put(out.fingerprint, r.fingerprint);
  }
}

KeyFileSummary LoadKeyFile(const Shared &shared, const std::string &path) {
  KeyFileSummary key;
  key.path = path;
  key.type = shared.type;
  key.owner = shared.owner;
  key.ownerName = key.type == KeyFileType::kMissing ? "" : UserName(shared.owner);
  key.mode = shared.mode;
  key.size = shared.size;
  key.modified = shared.modified;
  key.trusted = shared.trusted != 0;
  key.verdict = shared.verdict;
  for (int i = 0; i < shared.records && i < 2; ++i) {
    const SharedRecord &r = shared.record[i];
    key.records.push_back({r.number, r.keyMode, r.slot, r.method, r.fingerprint});
  }
  return key;
}

// Judges the log directory the host would use, with the host's
// credentials: `configured` is config.ini's log_path ("" for none, which
// keeps the log in the working directory), which `writers` may change.
// A log_path is judged by the library's own trust rule for it.
// The first entry in `dir` named as the library names its log file on
// the local day of `at` that the library would refuse to log to, with why;
// "" for none. The second of the host's load is unknown: any may be meant.
std::string PlantedLogFile(const std::string &dir, std::time_t at) {
  std::tm day = {};
  localtime_r(&at, &day);
  for (const std::string &name : Quor_R12::LogFilesIn(dir)) {
    std::tm when = {};
    struct stat st;
    if (!Quor_R12::ParseLogFileName(name, &when) || when.tm_year != day.tm_year || when.tm_mon != day.tm_mon ||
        when.tm_mday != day.tm_mday || lstat((dir + "/" + name).c_str(), &st) != 0) {
      continue;
    }
    if (Status judged = Quor_R12::JudgeLogFile(st); !judged.ok()) return dir + "/" + name + ": " + judged.why;
  }
  return "";
}

void JudgeLogDirectory(const std::string &hostDir, const std::string &configured, const Writers &writers,
                       std::time_t at, Shared *shared) {
  Put(shared->plantedLog, PlantedLogFile(hostDir, at));
  // The log file starts in the working directory, whatever log_path says.
  shared->workingDirWritable = faccessat(AT_FDCWD, hostDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 1 : 0;
  if (shared->workingDirWritable == 0) Put(shared->workingDirWhy, std::strerror(errno));
  std::string path = configured.empty() ? hostDir : configured[0] == '/' ? configured : hostDir + "/" + configured;
  shared->logConfigured = configured.empty() ? 0 : 1;
  Put(shared->logPath, path);
  if (!configured.empty()) {
    TrustedPath dir = Quor_R12::OpenDirectoryNamedBy(path, writers);
    // Refused because a component cannot be opened: to the host, it is not there.
    shared->logExists = dir.error == 0 ? 1 : 0;
    if (!dir.status.ok()) {
      Put(shared->logWhy, dir.status.why);
      return;
    }
  } else {
    struct stat st;
    shared->logExists = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
  }
  if (shared->logExists == 0) return;
  shared->logWritable = faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 1 : 0;
  if (shared->logWritable == 0) Put(shared->logWhy, std::strerror(errno));
  if (shared->plantedLog[0] == '\0' && shared->logWritable != 0) {
    Put(shared->plantedLog, PlantedLogFile(path, at));
  }
}

// Copies the host's config.ini into the working directory (the scratch
// directory), as config_copy.h tells. A config.ini the library would not
// read is not copied, so the call fails as the host's would.
Status CopyConfig(const std::string &hostDir, std::time_t at, Shared *shared) {
  // Read and judged by the library's own rule, with the host's credentials.
  ConfigFile file = ReadConfigFile(hostDir + "/" + kConfigFileName);
  if (file.outcome != ConfigFile::kRead) {
    if (file.outcome != ConfigFile::kCannotOpen) Put(shared->configRefused, file.reason);
    JudgeLogDirectory(hostDir, "", Writers(), at, shared);
    return Status::Ok();  // the library then finds none, and fails as the host's would
  }
  Quor_R12::CIniReader reader;
  reader.ReadConfigText(file.text);
  JudgeLogDirectory(hostDir, reader.ReadString(kConfigSection, kLogPathKey, ""), file.writers, at, shared);
  shared->hostLogMask = HostLogMask(file.text);
  Put(shared->hostLogLevelWarning, HostLogLevelWarning(file.text));
  if (Quor_R12::WriteNewFile("config.ini", ConfigCopy(file.text), 0644).ok()) return Status::Ok();
  return Status::Error(ErrnoText("cannot copy config.ini to the scratch directory", errno));
}

// The name of the call's log file in the working directory, "" for none.
std::string FindLogFile() {
  std::vector<std::string> names = Quor_R12::LogFilesIn(".");
  return names.empty() ? "" : names.back();
}

// In the child: everything up to and including the call. `parent` is the
// tool, which the child must not outlive.
int Call(InitFunction init, exanic_t *card, const CallSetup &setup, int lines, Shared *shared, pid_t parent) {
  if (Status become = setup.asUser ? BecomeUser(setup) : Status::Ok(); !become.ok()) {
    Put(shared->whyNot, become.why);
    return 3;
  }
  ForbidCoreDumps();  // again: a change of identity may reset it
  // Nothing the call runs may gain privilege (a set-user-ID program the
  // library would start), as a service's NoNewPrivileges= gives it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    Put(shared->whyNot, ErrnoText("cannot forbid new privileges to the call", errno));
    return 3;
  }
  // Set after the change of identity, which clears it; the tool may have
  // ended before it was set.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 3;
  bool demo = setup.hostDir.empty();
  std::string scratch;
  if (demo) {
    Status prepared = sandbox::PrepareDemo(setup.sampleConfig, setup.keyPath, &scratch);
    if (!prepared.ok()) {
      Put(shared->whyNot, prepared.why);
      return 3;
    }
  } else {
    StoreKeyFile(InspectKeyFile(setup.keyPath), shared);
    scratch = shared->scratch;  // made by the tool
  }
  Put(shared->scratch, scratch);
  if (chdir(scratch.c_str()) != 0) {
    Put(shared->whyNot, ErrnoText("cannot enter the scratch directory", errno));
    return 3;
  }
  if (Status copied = demo ? Status::Ok() : CopyConfig(setup.hostDir, setup.at, shared); !copied.ok()) {
    Put(shared->whyNot, copied.why);
    return 3;
  }

  FreezeClock(setup.at);
  std::fflush(stdout);
  if (dup2(lines, STDOUT_FILENO) != STDOUT_FILENO) return 3;
  shared->result = init(card);
  shared->ran = 1;
  std::fflush(stdout);
  Put(shared->logFile, FindLogFile());
  return 0;
}

}  // namespace

CallOutcome RunCall(InitFunction init, exanic_t *card, const CallSetup &setup) {
  CallOutcome outcome;
  int lines = memfd_create("dce-key-call-lines", MFD_CLOEXEC);
  void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (lines < 0 || memory == MAP_FAILED) {
    outcome.whyNot = ErrnoText("cannot prepare the call", errno);
    if (lines >= 0) close(lines);
    if (memory != MAP_FAILED) munmap(memory, sizeof(Shared));
    return outcome;
  }
  auto *shared = new (memory) Shared();
  shared->type = KeyFileType::kMissing;
  shared->workingDirWritable = 1;
  shared->hostLogMask = -1;
  // From before the scratch directory is made until it and the child are
  // registered, no signal may end the tool with them unknown to it.
  sigset_t previous;
  BlockHandledSignals(&previous);
  int scratchLock = -1;
  if (!setup.hostDir.empty()) {
    char name[kScratchNameSize];
    // In /tmp, or where the user may write when /tmp is closed to it (the
    // key file is still read in /tmp). The host's user must work in it.
    std::string tried;
    for (const std::string &base : ScratchBases()) {
      scratchLock = setup.asUser ? MakeScratch(base, name, setup.uid, setup.gid)
                                 : MakeScratch(base, name, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
      if (scratchLock >= 0) break;
      tried += (tried.empty() ? "" : "; nor in ") + ErrnoText(base, errno);
    }
    if (scratchLock < 0) {
      outcome.whyNot = "cannot make a scratch directory in " + tried;
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      close(lines);
      munmap(memory, sizeof(Shared));
      return outcome;
    }
    Put(shared->scratch, name);
  }
  RegisterCall(0, shared->scratch);
  std::fflush(nullptr);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    ForgetSignalsInChild();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    _exit(Call(init, card, setup, lines, shared, parent));
  }
  RegisterCall(child > 0 ? child : 0, shared->scratch);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  int status = 0;
  bool waited = child > 0 && waitpid(child, &status, 0) == child;
  RegisterCall(0, shared->scratch);
  if (!waited) {
    outcome.whyNot = ErrnoText("cannot run the call", errno);
  } else if (shared->ran != 0) {
    outcome.ran = true;
    outcome.result = shared->result;
    outcome.logFile = shared->logFile;
  } else if (shared->whyNot[0] != '\0') {
    outcome.whyNot = shared->whyNot;
  } else {
    outcome.whyNot = WIFSIGNALED(status) ? "the call was ended by signal " + std::to_string(WTERMSIG(status))
                                         : "the call ended without a result";
  }
  outcome.scratch = shared->scratch;
  if (!outcome.scratch.empty()) RemoveTree(shared->scratch);
  RegisterCall(0, nullptr);
  if (scratchLock >= 0) close(scratchLock);
  if (!setup.hostDir.empty()) outcome.keyFile = LoadKeyFile(*shared, setup.keyPath);
  outcome.logDirectory = {shared->logConfigured != 0, shared->logPath,   shared->logExists != 0,
                          shared->logWritable != 0,   shared->logWhy,    shared->workingDirWritable != 0,
                          shared->workingDirWhy,      shared->plantedLog};
  outcome.hostLogMask = shared->hostLogMask;
  outcome.hostLogLevelWarning = shared->hostLogLevelWarning;
  outcome.configRefused = shared->configRefused;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(lines, buffer, sizeof buffer, at);
    if (n <= 0) break;
    outcome.lines.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  close(lines);
  munmap(memory, sizeof(Shared));
  return outcome;
}

}  // namespace dce_key_sim
