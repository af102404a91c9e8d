/*
 * Makes one call of an init function in a forked child and brings the outcome back to the parent.
 * RunCall forks, and the child, in CallInPrivateTmp, enters a private /tmp, lays out the config
 * and key files, changes user and freezes the clock where asked, and then calls. The result, a
 * failure reason and the log file's name come back through Shared, while the library's standard
 * output comes back through a memfd. The machine's own /tmp is reached through the descriptor
 * machineTmp, which stays open only until the files are laid out.
 */
#include "host/call_run.h"

#include <algorithm>
#include <new>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/demo.h"
#include "host/frozen_clock.h"
#include "host/private_tmp.h"
#include "public/config/IniReader.h"
#include "public/log/log_file.h"

namespace host {

namespace {

// What the child hands back, in memory shared with the parent.
struct Shared {
  // Becomes 1 only after the call has returned; until then the parent ignores `result`.
  int ran;
  int result;
  // Filled when a setup step fails before the call. The structure starts zeroed, so an empty text
  // means that the child gave no reason.
  char whyNot[512];
  char logFile[4096];
};

// Cuts text that does not fit and still ends it with a null byte, so the parent can read the field
// as a C string.
void Put(char *field, std::size_t size, const std::string &text) {
  std::snprintf(field, size, "%s", text.c_str());
}

// Must be used before another library call can change errno.
std::string Why(const std::string &what) { return what + ": " + std::strerror(errno); }

// Compares a whole path component: "/tmp" and "/tmp/x" match, "/tmpfiles" does not.
bool UnderTmp(const std::string &path) { return path == "/tmp" || path.rfind("/tmp/", 0) == 0; }

// Shows `source` (any kind of file) at `target`, read-only.
bool BindReadOnly(const std::string &source, mode_t type, const std::string &target, std::string *why) {
  // A bind mount needs an existing target of a fitting kind: a directory for a directory, an empty
  // file for anything else.
  bool made = S_ISDIR(type) ? mkdir(target.c_str(), 0755) == 0 : WriteNewFile(target, "", 0600);
  if (!made || mount(source.c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0) {
    *why = Why("cannot show " + target + " to the call");
    return false;
  }
  // A remount keeps the flags that the mount already has.
  struct statvfs vfs;
  // The first bind ignores a read-only flag, so it takes this second mount call to apply one.
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
  // In a user namespace the kernel refuses a remount that would clear flags locked by the
  // machine's mount, so the flags in force are added first.
  if (statvfs(target.c_str(), &vfs) == 0) {
    if (vfs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (vfs.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (vfs.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  }
  if (mount("none", target.c_str(), "none", flags, nullptr) != 0) {
    *why = Why("cannot make " + target + " read-only");
    return false;
  }
  return true;
}

// The machine's key file as the call must see it: the file itself, read-
// only, or a link with the same target (the loader refuses any link).
bool ShowKeyFile(const std::string &keyPath, int machineTmp, std::string *why) {
  std::string source = MachinePath(keyPath, machineTmp);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return true;  // none: the call finds none
  if (!S_ISLNK(st.st_mode)) return BindReadOnly(source, st.st_mode, keyPath, why);
  char target[4096];
  // readlink adds no null byte, so the string is built from the length it returns.
  ssize_t n = readlink(source.c_str(), target, sizeof target - 1);
  if (n < 0 || symlink(std::string(target, static_cast<std::size_t>(n)).c_str(), keyPath.c_str()) != 0) {
    *why = Why("cannot copy the link " + keyPath);
    return false;
  }
  return true;
}

// The directory the call's log file will move to, made private: where the
// configured log_path exists outside the private /tmp it is covered by a
// tmpfs of the same owner and mode; where it exists in production but not
// from the scratch directory, it is created in the private /tmp. Returns
// it, or "" when config.ini names none.
std::string CoverLogDirectory(const std::string &hostDir, const std::string &scratch, int machineTmp) {
  Quor_R12::CIniReader reader;
  if (!reader.ReadConfig(MachinePath(hostDir + "/config.ini", machineTmp))) return "";
  std::string logPath = reader.ReadString("config", "log_path", "");
  if (logPath.empty()) return "";
  // A relative log_path starts at the host's directory in production but at the scratch directory
  // in the call. With "logs" and a hostDir of /srv/h, `production` is /srv/h/logs and `here` is
  // the scratch directory plus /logs.
  bool absolute = logPath[0] == '/';
  std::string production = absolute ? logPath : hostDir + "/" + logPath;
  std::string here = absolute ? logPath : scratch + "/" + logPath;
  struct stat st;
  // The mode in `st` is meaningful below only when this holds.
  bool inProduction = stat(MachinePath(production, machineTmp).c_str(), &st) == 0 && S_ISDIR(st.st_mode);

  char *real = realpath(here.c_str(), nullptr);
  if (real != nullptr) {
    std::string resolved = real;
    std::free(real);
    struct stat own;
    // A directory that resolves below /tmp is already in the private one and needs no cover.
    if (!UnderTmp(resolved) && stat(resolved.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
      char options[128];
      std::snprintf(options, sizeof options, "mode=%o,uid=%u,gid=%u,size=64m",
                    static_cast<unsigned>(own.st_mode & 07777), own.st_uid, own.st_gid);
      mount("dce-key-check-logs", resolved.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options);
    }
    return resolved;
  }
  if (inProduction && UnderTmp(here)) {
    std::string dir;
    // Creates each level in turn: for /tmp/a/b the passes try /tmp, /tmp/a and /tmp/a/b. Levels
    // that exist already make mkdir fail, which does no harm.
    for (std::size_t at = 1; at != std::string::npos;) {
      at = here.find('/', at + 1);
      dir = here.substr(0, at);
      mkdir(dir.c_str(), st.st_mode & 07777);
    }
  }
  return here;
}

// The newest log file of the call in `dirs`.
std::string FindLogFile(const std::vector<std::string> &dirs) {
  std::string found;
  for (const std::string &dir : dirs) {
    // An empty name means that there is no log directory, and it is skipped.
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name.rfind("Quor_R12_", 0) == 0) found = Quor_R12::AbsolutePath(dir + "/" + name);
    }
    if (d != nullptr) closedir(d);
  }
  return found;
}

// In the child: everything up to and including the call.
int CallInPrivateTmp(InitFunction init, exanic_t *card, const CallSetup &setup, int lines, Shared *shared) {
  std::string why;
  int machineTmp = -1;
  if (!EnterPrivateTmp(&why, {}, &machineTmp)) {
    Put(shared->whyNot, sizeof shared->whyNot, "no private /tmp here (" + why + ")");
    return 3;
  }
  char scratch[] = "/tmp/dce-key-check-XXXXXX";
  // mkdtemp writes the final name into `scratch`; after the chdir, the relative config.ini below
  // lands there.
  if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) {
    Put(shared->whyNot, sizeof shared->whyNot, Why("cannot make a scratch directory in the private /tmp"));
    return 3;
  }
  std::string logDir;
  bool ready;
  if (setup.hostDir.empty()) {
    ready = WriteNewFile("config.ini", setup.demoConfig, 0644) && WriteNewFile(setup.keyPath, setup.demoKeyFile, 0600);
    if (!ready) why = Why("cannot write the demo's files");
  } else {
    std::string config = MachinePath(setup.hostDir + "/config.ini", machineTmp);
    struct stat st;
    // A host directory without config.ini is no setup failure: the call then runs and finds none,
    // as it would in production.
    ready = stat(config.c_str(), &st) != 0 || BindReadOnly(config, st.st_mode, "config.ini", &why);
    ready = ready && ShowKeyFile(setup.keyPath, machineTmp, &why);
    logDir = CoverLogDirectory(setup.hostDir, scratch, machineTmp);
  }
  // Closed before the call, so that the library does not run with a descriptor of the machine's
  // /tmp.
  close(machineTmp);
  if (!ready) {
    Put(shared->whyNot, sizeof shared->whyNot, why);
    return 3;
  }

  // setuid comes last because it gives up the right to do the other three. The chown is needed
  // since mkdtemp makes a directory that only its owner can enter.
  if (setup.asUser && (chown(scratch, setup.uid, setup.gid) != 0 || setgroups(0, nullptr) != 0 ||
                       setgid(setup.gid) != 0 || setuid(setup.uid) != 0)) {
    Put(shared->whyNot, sizeof shared->whyNot, Why("cannot become uid " + std::to_string(setup.uid)));
    return 3;
  }
  if (setup.freeze) FreezeClock(setup.at);
  // Empties the buffer into the old standard output, so that earlier text does not land among the
  // library's lines.
  std::fflush(stdout);
  if (dup2(lines, STDOUT_FILENO) != STDOUT_FILENO) return 3;
  shared->result = init(card);
  // Set after the result, so a call that crashes or exits leaves it 0.
  shared->ran = 1;
  // The child ends with _exit, which does not flush stdio; without this the buffered lines would
  // be lost.
  std::fflush(stdout);
  Put(shared->logFile, sizeof shared->logFile, FindLogFile({scratch, logDir}));
  return 0;
}

}  // namespace

CallOutcome RunCall(InitFunction init, exanic_t *card, const CallSetup &setup) {
  CallOutcome outcome;
  int lines = memfd_create("dce-key-call-lines", MFD_CLOEXEC);
  void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (lines < 0 || memory == MAP_FAILED) {
    outcome.whyNot = Why("cannot prepare the call");
    if (lines >= 0) close(lines);
    return outcome;
  }
  auto *shared = new (memory) Shared();
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  pid_t child = fork();
  // _exit keeps the child from running the exit handlers it inherited from the parent.
  if (child == 0) _exit(CallInPrivateTmp(init, card, setup, lines, shared));
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    outcome.whyNot = Why("cannot run the call");
  } else if (shared->ran != 0) {
    outcome.ran = true;
    outcome.result = shared->result;
    outcome.logFile = shared->logFile;
  } else if (shared->whyNot[0] != '\0') {
    outcome.whyNot = shared->whyNot;
  } else {
    // Reached when the child ended before it could report, for example "the call was ended by
    // signal 11" after a segmentation fault.
    outcome.whyNot = WIFSIGNALED(status) ? "the call was ended by signal " + std::to_string(WTERMSIG(status))
                                         : "the call ended without a result";
  }
  char buffer[65536];
  // The child shares this descriptor's file offset and has moved it by writing, so pread names its
  // own position, from 0 to the end.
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

}  // namespace host
