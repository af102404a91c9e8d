#include "tools/dce-key-sim/cleanup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "public/file/file.h"

namespace dce_key_sim {

namespace {

volatile int g_temporaryDir = -1;
const char *volatile g_temporary = nullptr;
volatile pid_t g_child = 0;
const char *volatile g_scratch = nullptr;
constexpr int kMostEndReports = 2;
EndReport g_endReports[kMostEndReports];
volatile int g_endReportCount = 0;
const char *volatile g_timeoutLine = nullptr;
volatile std::size_t g_timeoutLineSize = 0;
// Stands until RegisterTimeoutEnd is called: a time limit before that exits with 3 and prints no
// status line.
volatile int g_timeoutStatus = 3;

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM};

// The mark of a scratch directory whose check holds its lock: the sticky
// bit, which mkdtemp never sets and which a service's RestrictSUIDSGID=
// allows. Earlier checks marked theirs set-group-ID.
constexpr mode_t kLockedMark = S_ISVTX;
constexpr mode_t kEarlierLockedMark = S_ISGID;
// Must match the start of the name in MakeScratch's template, or the sweep finds nothing.
constexpr char kScratchPrefix[] = "dce-key-check-";

// One entry of getdents64.
struct DirEntry {
  // The fields mirror the kernel's record layout. The name runs on past its one declared
  // character, so length, not sizeof, leads to the next entry.
  ino64_t inode;
  off64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Empties and removes directory `name` in `parent`, with system calls only
// (no allocation), a few levels deep at most.
void RemoveAt(int parent, const char *name, int depth) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    // A second pass finds what the first may have skipped while entries
    // went away under it.
    for (int pass = 0; pass < 2; ++pass) {
      lseek(fd, 0, SEEK_SET);
      for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n;) {
          auto *entry = reinterpret_cast<DirEntry *>(buffer + at);
          at += entry->length;
          if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
          // Unlinking comes first, so a symbolic link is itself removed and only a real directory,
          // answered with EISDIR, is entered. The top is depth 0 and the deepest level entered is
          // 4, which bounds the handler's stack to five of these 4096-byte buffers.
          if (unlinkat(fd, entry->name, 0) != 0 && errno == EISDIR && depth < 4) RemoveAt(fd, entry->name, depth + 1);
        }
      }
    }
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Each end report replaces its file whole, as the tool's own writes do.
void PutEndReports(bool timedOut) {
  for (int i = 0; i < g_endReportCount; ++i) {
    const EndReport &report = g_endReports[i];
    const char *text = timedOut ? report.onTimeout : report.onSignal;
    std::size_t size = timedOut ? report.onTimeoutSize : report.onSignalSize;
    if (report.dir < 0 || text == nullptr) continue;
    int fd = report.temporary;
    bool ok =
        ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && Quor_R12::WriteAll(fd, text, size) && fsync(fd) == 0;
    // A file without a name gets one only when it is whole.
    bool named = report.link == nullptr ||
                 (ok && linkat(AT_FDCWD, report.link, report.dir, report.temporaryName, AT_SYMLINK_FOLLOW) == 0);
    if (named && (!ok || renameat(report.dir, report.temporaryName, report.dir, report.name) != 0)) {
      unlinkat(report.dir, report.temporaryName, 0);
    }
  }
}

void CleanUp() {
  if (g_temporary != nullptr) unlinkat(g_temporaryDir, g_temporary, 0);
  if (g_child > 0) {
    kill(g_child, SIGKILL);  // a stopped child too
    waitpid(g_child, nullptr, 0);
  }
  if (g_scratch != nullptr && g_scratch[0] != '\0') RemoveTree(g_scratch);
}

extern "C" void CleanUpAndEnd(int signal) {
  int saved = errno;
  CleanUp();
  PutEndReports(signal == SIGALRM);
  if (signal == SIGALRM) {
    if (g_timeoutLine != nullptr) Quor_R12::WriteAll(STDOUT_FILENO, g_timeoutLine, g_timeoutLineSize);
    _exit(g_timeoutStatus);
  }
  errno = saved;
  // The signal is blocked while its handler runs, and SA_RESETHAND has already restored the
  // default action, so the parent sees a death by this very signal.
  std::raise(signal);  // delivered once this returns, with the default action
}

}  // namespace

void CleanUpOnSignals() {
  struct sigaction action = {};
  action.sa_handler = CleanUpAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // With all five masked, no other handled signal can interrupt a cleanup halfway.
  for (int signal : kHandled) sigaddset(&action.sa_mask, signal);
  for (int signal : kHandled) sigaction(signal, &action, nullptr);
}

void BlockHandledSignals(sigset_t *previous) {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : kHandled) sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, previous);
}

void ForgetSignalsInChild() {
  for (int signal : kHandled) std::signal(signal, SIG_DFL);
  // The report files' descriptors stay the tool's.
  for (int i = 0; i < g_endReportCount; ++i) {
    close(g_endReports[i].temporary);
    close(g_endReports[i].dir);
  }
  g_endReportCount = 0;
  g_timeoutLine = nullptr;
  g_temporary = nullptr;
  g_child = 0;
  g_scratch = nullptr;
}

void RegisterEndReports(const EndReport *reports, int count) {
  // A handler that reads 0 here skips the array while its entries are being replaced. Passing
  // nullptr withdraws the reports.
  g_endReportCount = 0;
  if (reports == nullptr) return;
  for (int i = 0; i < count && i < kMostEndReports; ++i) g_endReports[i] = reports[i];
  g_endReportCount = count < kMostEndReports ? count : kMostEndReports;
}

void RegisterTimeoutEnd(const char *statusLine, std::size_t size, int exitStatus) {
  // Cleared first and set last, so a time limit in between prints no line rather than one with the
  // wrong size.
  g_timeoutLine = nullptr;
  g_timeoutLineSize = size;
  g_timeoutStatus = exitStatus;
  g_timeoutLine = statusLine;
}

void WriteEndReports() { PutEndReports(false); }

void RegisterTemporaryFile(int dir, const char *name) {
  g_temporary = nullptr;
  g_temporaryDir = dir;
  g_temporary = name;
}

void RegisterCall(pid_t child, const char *scratch) {
  g_scratch = scratch;
  // RunCall passes 0 once the child is reaped, so that CleanUp cannot kill a process that was
  // later given the same pid.
  g_child = child;
}

void RemoveTree(const char *path) { RemoveAt(AT_FDCWD, path, 0); }

std::vector<std::string> ScratchBases() {
  std::vector<std::string> bases = {"/tmp"};
  const std::string user = "/run/user/" + std::to_string(geteuid());
  for (const char *base : {static_cast<const char *>(std::getenv("TMPDIR")),
                           static_cast<const char *>(std::getenv("XDG_RUNTIME_DIR")), user.c_str()}) {
    std::string name = base != nullptr ? base : "";
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    bool fits = name.size() + sizeof kScratchPrefix + 7 <= kScratchNameSize;
    if (!name.empty() && name[0] == '/' && fits && std::find(bases.begin(), bases.end(), name) == bases.end()) {
      bases.push_back(name);
    }
  }
  return bases;
}

namespace {

int MakeLockedScratch(const std::string &base, char (&name)[kScratchNameSize]) {
  std::snprintf(name, sizeof name, "%s/%sXXXXXX", base == "/" ? "" : base.c_str(), kScratchPrefix);
  if (mkdtemp(name) == nullptr) return -1;
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || fchmod(fd, 0700 | kLockedMark) != 0) {
    int error = errno;
    if (fd >= 0) close(fd);
    RemoveTree(name);
    errno = error;
    return -1;
  }
  return fd;
}

void SweepStaleScratchIn(const std::string &base) {
  int tmp = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = tmp >= 0 ? fdopendir(tmp) : nullptr;
  if (dir == nullptr) {
    if (tmp >= 0) close(tmp);
    return;
  }
  while (dirent *entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, kScratchPrefix, sizeof kScratchPrefix - 1) != 0) continue;
    int fd = openat(tmp, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // A lock that is free is a check that is gone; an unmarked directory
    // is one whose check has not taken its lock yet.
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & (kLockedMark | kEarlierLockedMark)) != 0 &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveAt(tmp, entry->d_name, 0);
    }
    if (fd >= 0) close(fd);
  }
  closedir(dir);
}

}  // namespace

int MakeScratch(const std::string &base, char (&name)[kScratchNameSize], uid_t owner, gid_t group) {
  if (owner == static_cast<uid_t>(-1)) return MakeLockedScratch(base, name);
  // Made with the owner's effective identity, so it is theirs from the
  // start: giving it away would need CAP_CHOWN and the chown calls, which a
  // hardened service refuses. The real and saved user stay root's, so the
  // owner cannot signal or trace the tool meanwhile.
  const uid_t euid = geteuid();
  const gid_t egid = getegid();
  if (setegid(group) != 0) return -1;
  if (seteuid(owner) != 0) {
    int error = errno;
    if (setegid(egid) != 0) _exit(3);
    errno = error;
    return -1;
  }
  int fd = MakeLockedScratch(base, name);
  int error = errno;
  // A check that cannot take its own identity back must not go on.
  if (seteuid(euid) != 0 || setegid(egid) != 0) _exit(3);
  errno = error;
  return fd;
}

void SweepStaleScratch() {
  for (const std::string &base : ScratchBases()) SweepStaleScratchIn(base);
}

}  // namespace dce_key_sim
